#pragma once

#include <memory>
#include <optional>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// The first base vector of a BaseVectorCart block, shared by AB and BL. Components at their
// do-not-use value are NaN.
struct SbfBaseVector {
    std::uint8_t mode = 0;  // Mode bits 0-3
    double dx = 0, dy = 0, dz = 0;

    // Nullopt when the block holds no whole first sub-block (N = 0, a sub-block too short for
    // Mode and the three components, or one reaching past the block); logged as a malformed block
    // when N claims one that is not there.
    static std::optional<SbfBaseVector> first(const sbf::BlockView& block, Poco::Logger& logger,
                                              SbfBlockLines& lines, const char* where);
};

// "AB": the UTC time, the mode letter and the negated baseline vector of the first base station
// of every BaseVectorCart block; a short form when there is none.
class SbfConverterAB : public SbfConverter {
  public:
    SbfConverterAB();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationBaseVectorCart>& notification);
    void convert(const sbf::BlockView& block);

    // Letter of an SBF PVT mode (bits 0-3).
    static char modeLetter(std::uint8_t mode);

    const TOLK::ABZekMsg& message() const { return _abMsg; }

  private:
    Poco::Logger& _logger;
    TOLK::ABZekMsg _abMsg;
};
