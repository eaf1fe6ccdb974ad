#pragma once

#include <cstdint>

#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/tools/xmatrix2.h"

// Channel flags of the five odometer channels: wheel encoders 0 to 3, velocity input 4.
struct XMOdomChannelFlags {
    static constexpr int kChannels = NavState::kOdomChannels;
    std::uint8_t isUsed[kChannels] = {};
    std::uint8_t enabled[kChannels] = {};
    std::uint8_t unsignedData[kChannels] = {};

    void fromConfig(const XIMUCFG& cfg);
};

// Learns scale, misalignment and lever arm of each odometer channel against the GNSS-aided state; a channel
// whose lever arm is known to 2 cm is handed to the odometer correction.
class XMOdomParamsEst {
  public:
    XMOdomParamsEst(const XIMUCFG& config, NavState& liveState);

    void opeInit();
    void opeGnssUpdate(const XGPSData& gps);
    void opeOdomUpdate(int channel, const XOdomData& odom);

    XMOdomChannelFlags flags;
    double dxParam[XMOdomChannelFlags::kChannels][7] = {};
    IMatrix<7, 7> Qodom[XMOdomChannelFlags::kChannels];
    NavState savedState;
    std::uint8_t updated[XMOdomChannelFlags::kChannels] = {};
    NavState& state;
    const XIMUCFG& cfg;
    XGPSData lastGps{};
    std::uint32_t gnssVeloGoodCount = 0;
    std::uint8_t gnssVeloGood = 0;
    IMatrix<3, 3> C_vb;
    std::uint8_t initialized = 0;
};

// Odometer readings as three velocity constraints of the odometer point in the vehicle frame.
class XMOdomCorrection {
  public:
    XMOdomCorrection(const XIMUCFG& config, NavState& liveState);

    void odcInit();
    void odcUpdate(int channel, const XOdomData& odom);

    XMOdomChannelFlags flags;
    double dxOdom[XMOdomChannelFlags::kChannels][15] = {};
    NavState savedState;
    std::uint8_t updated[XMOdomChannelFlags::kChannels] = {};
    NavState& state;
    const XIMUCFG& cfg;
    std::uint8_t initialized = 0;
    IMatrix<3, 3> C_vb;
};
