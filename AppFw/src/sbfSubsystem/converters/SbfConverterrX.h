#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NotificationCenter.h>

#include "sbfSubsystem/NavigationStatus.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "sbfSubsystem/converters/SbfRawRecords.h"
#include "zekMessages/RawZekMsgs.h"

// MeasEpoch, PVTCartesian and ChannelStatus of one epoch -> "rX" and the seven satellite status
// texts "WS", "QS", "LS", "BS", "GS", "NS", "Is".
class SbfConverterrX : public SbfConverter {
  public:
    using SignalKey = rawrec::SignalKey;
    using SignalKeyHash = rawrec::SignalKeyHash;
    using SignalKeyComparator = rawrec::SignalKeyComparator;
    using SatelliteSystem = rawrec::SatelliteSystem;

    // What one rX can carry: 6-bit satellite count, 4-bit signal count, 12-bit length.
    static constexpr std::size_t kMaxSatellites = 63;
    static constexpr std::size_t kMaxSignals = 16;
    static constexpr std::size_t kMaxBody = 4093;

    SbfConverterrX();
    void subscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationMeasEpoch>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification);

    // False for a refused block (nothing of it is used).
    bool convertMeasEpochBlock(const sbf::BlockView& block);
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    bool convertChannelStatusBlock(const sbf::BlockView& block);
    void publishZekMessage();

    void rXgenerateRawMeasData();
    TOLK::rXDataType::SignalRec packDatarX(bool isReference, const SignalKey& key, SatelliteSystem system,
                                           double referencePseudorange) const;
    static std::uint16_t generate_sv_sys(const SignalKey& key, std::uint32_t code, std::uint32_t b,
                                         std::uint32_t number);
    void resetBuffers() { _observations.clear(); }

    void setDefaultValuesWS_QS_LS_BS_GS_NS_IsMsg();
    void processWS_QS_LS_BS_GS_NS_IsMsg();

    const TOLK::rXZekMsgType& rXMessage() const { return _rXMsg; }
    std::uint8_t solutionMode() const { return _solutionMode; }
    const rawrec::ChannelStatusIntake& channelStatus() const { return _channelStatus; }

  private:
    enum Input { kMeasEpoch, kPvt, kChannelStatus };
    // One status text: which satellites, header, and the signals of its fields.
    struct StatusText {
        TOLK::TextZekMsg* msg;
        const char* header;
        std::vector<int> signals;
    };
    void buildStatusText(TOLK::TextZekMsg& msg, const char* header, const std::vector<std::uint8_t>& satellites,
                         const std::vector<int>& signals, bool glonass);
    void afterBlock(bool accepted, Input input, const std::vector<std::uint8_t>& block, const char* notificationName);

    Poco::Logger& _logger;
    NavigationStatus _navigationStatus;
    std::uint32_t _towMs = 0;
    rawrec::ObservationTable _observations;
    TOLK::rXZekMsgType _rXMsg;
    TOLK::WSZekMsg _wsMsg;
    TOLK::QSZekMsg _qsMsg;
    TOLK::LSZekMsg _lsMsg;
    TOLK::BSZekMsg _bsMsg;
    TOLK::GSZekMsg _gsMsg;
    TOLK::NSZekMsg _nsMsg;
    TOLK::IsZekMsg _isMsg;
    SbfEpochTags<3> _tags;
    std::uint8_t _solutionMode = 0;
    std::unordered_map<std::uint8_t, bool> _engineSatellites;
    rawrec::ChannelStatusIntake _channelStatus;
    // Signals of one satellite while the record is built, kept so their room is reused.
    std::vector<std::pair<SignalKey, const rawrec::Observation*>> _satSignals;
};
