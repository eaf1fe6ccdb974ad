#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/NpSatelliteCounts.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// "NP", the navigation and position status line, from eight blocks of one epoch; published when
// the epoch's InputLink block arrives after the other seven.
class SbfConverterNP : public SbfConverter {
  public:
    SbfConverterNP();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDop>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationAttEuler>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovGeodetic>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovGeodetic>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationInputLink>& notification);
    void publishZekMessage();

    static std::string getPosVelModeFromSolType(unsigned char solutionType);
    static std::string radiansToDms(double angle, bool isLatitude);
    // The same appended to `out` (nothing for do-not-use).
    static void appendDms(std::string& out, double angle, bool isLatitude);
    static std::string formatAltitude(double height);

    const TOLK::NPZekMsg& message() const { return _npMsg; }

  private:
    enum Input { kDop, kPvtCartesian, kAttEuler, kPvtGeodetic, kChannelStatus, kVelCov, kPosCov, kInputLink };
    // Each false, with the state untouched, for a block of another number or too short; such a
    // block is not tagged either, so its epoch gives no NP.
    bool convertDopBlock(const sbf::BlockView& b);
    bool convertPvtCartesianBlock(const sbf::BlockView& b);
    bool convertAttEulerBlock(const sbf::BlockView& b);
    bool convertPvtGeodeticBlock(const Poco::AutoPtr<SbfNotificationPvtGeodetic>& notification);
    bool convertVelCovGeodeticBlock(const sbf::BlockView& b);
    bool convertPosCovGeodeticBlock(const sbf::BlockView& b);
    void tag(Input input, const SbfNotification& n);

    static constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

    Poco::Logger& _logger;
    SbfEpochTags<8> _tags;
    TOLK::NPZekMsg _npMsg;
    NpSatelliteCounts _counts;

    // Each value is its field's not-available text until its first block.
    char _timeFlag = 'N';
    std::string _utcTime;
    double _hSpeed = kNan;
    double _vSpeed = kNan;
    float _hdop = 0;
    float _vdop = 0;
    double _heading = kNan;
    double _hPosSigma = kNan;
    double _vPosSigma = kNan;
    double _hVelSigma = kNan;
    double _vVelSigma = kNan;
    std::string _latitude;
    std::string _longitude;
    std::string _height;
    char _undulationFlag = 'N';
    double _undulation = kNan;
    std::string _datum;
    std::uint8_t _solType = 0;
    std::uint8_t _positionState = 3;
    std::string _modeText;
};
