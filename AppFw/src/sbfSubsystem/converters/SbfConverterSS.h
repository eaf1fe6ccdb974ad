#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NotificationCenter.h>

#include "sbfSubsystem/NavigationStatus.h"
#include "sbfSubsystem/converters/SatDataZekMsg.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// "SS": one navigation status byte per satellite of the last measurement epoch, in its order,
// and the solution type; from ChannelStatus and PVTCartesian of one epoch.
class SbfConverterSS : public SbfConverter {
  public:
    SbfConverterSS();
    void subscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification);
    // False for a refused block (another number or revision, too short, sub-block lengths too
    // short for their fields); the converter's data is then left as it was.
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    bool convertChannelStatusBlock(const sbf::BlockView& block);
    void publishZekMessage();
    void reset();

    // Satellite name ("G05", "R12", "S133") of a receiver satellite index; empty for none.
    static std::string satelliteName(std::uint8_t usi);

    const TOLK::NavStatusZekMsg& message() const { return _navStatusMsg; }

  private:
    using Row = std::vector<std::string>;
    Row statusRow(std::uint8_t usi, std::uint16_t pvtStatus);
    std::uint8_t statusOf(std::size_t k);

    NavigationStatus _navigationStatus;
    Poco::Logger& _logger;
    SbfEpochTags<2> _tags;  // PVTCartesian, ChannelStatus
    TOLK::NavStatusZekMsg _navStatusMsg;
    bool _dataAvailable = false;
    std::shared_ptr<TOLK::ChannelStatusConvertedData> _satData;
    std::shared_ptr<TOLK::ChannelStatusConvertedData> _channelStatusData;
    std::vector<std::uint16_t> _channelStatusHealth;
    std::vector<std::uint16_t> _health;
    std::vector<Row> _channelStatusRows;
    std::vector<Row> _rows;
    std::unordered_map<std::uint8_t, bool> _engineSatUsage;
    int _elevationMask = 5;
};
