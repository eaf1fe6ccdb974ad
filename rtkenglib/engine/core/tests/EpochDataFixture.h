#pragma once

#include <memory>
#include <vector>

#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/SysData.h"

// An engine's epoch record for the tests, with satellites placed by hand.
namespace epoch_fixture {

inline std::unique_ptr<EpochData> makeEpochData(bool extended = false) {
    return std::make_unique<EpochData>(EpochData::kDefaultChannels, EpochData::kDefaultSlots, extended,
                                       false);
}

// A satellite in a new channel of system s, straight above a rover on the equator.
inline int epochSat(EpochData& e, int s, int slot, int freqNumber = 0) {
    SysData& y = e.sysOf(s);
    const int c = y.getSVCell(slot, freqNumber, 0);
    y.rover.satPosition[c] = y.base.satPosition[c] = Vect3d(26000e3, 1000e3 * slot, 0.0);
    y.rover.iod[c] = y.base.iod[c] = 7;
    y.weight[c] = 1.0f;
    return c;
}

inline void setUsed(FreqData& f, const std::vector<int>& channels, int status) {
    f.usedCount = f.presentCount = 0;
    for (int c : channels) {
        f.usedList[f.usedCount++] = static_cast<uint8_t>(c);
        f.presentList[f.presentCount++] = static_cast<uint8_t>(c);
        f.status[c] = static_cast<int8_t>(status);
        f.lockCount[c] = 10;
    }
}

}  // namespace epoch_fixture
