#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sbfSubsystem/converters/SbfRawRecordConverter.h"
#include "zekMessages/RawZekMsgs.h"

// MeasEpoch, PVTCartesian and ChannelStatus of one epoch -> "rX" and the seven satellite status
// texts "WS", "QS", "LS", "BS", "GS", "NS", "Is".
class SbfConverterrX : public SbfRawRecordConverter<SbfConverterrX> {
  public:
    // What one rX can carry: 6-bit satellite count, 4-bit signal count, 12-bit length.
    static constexpr std::size_t kMaxSatellites = 63;
    static constexpr std::size_t kMaxSignals = 16;
    static constexpr std::size_t kMaxBody = 4093;

    SbfConverterrX();

    // False for a refused block (nothing of it is used).
    bool convertMeasEpochBlock(const sbf::BlockView& block);
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    void publishZekMessage();

    void rXgenerateRawMeasData();
    TOLK::rXDataType::SignalRec packDatarX(bool isReference, const SignalKey& key, SatelliteSystem system,
                                           double referencePseudorange) const;
    static std::uint16_t generate_sv_sys(const SignalKey& key, std::uint32_t code, std::uint32_t b,
                                         std::uint32_t number);

    void setDefaultValuesWS_QS_LS_BS_GS_NS_IsMsg();
    void processWS_QS_LS_BS_GS_NS_IsMsg();

    const TOLK::rXZekMsgType& rXMessage() const { return _rXMsg; }

  private:
    void buildStatusText(TOLK::TextZekMsg& msg, const char* header, const std::vector<std::uint8_t>& satellites,
                         std::initializer_list<int> signals, bool glonass);

    std::uint32_t _towMs = 0;
    TOLK::rXZekMsgType _rXMsg;
    TOLK::WSZekMsg _wsMsg;
    TOLK::QSZekMsg _qsMsg;
    TOLK::LSZekMsg _lsMsg;
    TOLK::BSZekMsg _bsMsg;
    TOLK::GSZekMsg _gsMsg;
    TOLK::NSZekMsg _nsMsg;
    TOLK::IsZekMsg _isMsg;
    // Kept between epochs so that their buffers are reused.
    rawrec::Spares<TOLK::rXDataType::SvData> _spareSvData;
    struct BySystem {
        std::vector<std::uint8_t> ws, gs, bs, qs, ns, ls, is;
    } _bySystem;
};
