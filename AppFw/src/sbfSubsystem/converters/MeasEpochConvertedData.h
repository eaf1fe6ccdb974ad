#pragma once

#include <cstdint>

#include "sbfSubsystem/converters/SatDataZekMsg.h"

namespace TOLK {

// The observations of one MeasEpoch block as 36 per-satellite array messages. Element i of every
// array belongs to the block's i-th satellite ("NN" is shortened to the GLONASS satellites).
struct MeasEpochConvertedData {
    template <class T>
    using Msg = typename SatDataType<T>::SatDataZekMsgType;

    explicit MeasEpochConvertedData(unsigned char n);

    // As newly built for n satellites, keeping every array's buffers.
    void renew(unsigned char n) {
        numSats = n;
        forEach([n](auto& m) { m.renew(n); });
    }

    // Writes every element of satellite i with its value for a missing observation.
    void setMissing(std::size_t i);

    std::uint8_t numSats;
    Msg<std::uint8_t> msgSI;
    Msg<std::uint8_t> msgNN;
    Msg<double> msgRC;
    Msg<float> msg1R;
    Msg<float> msg2R;
    Msg<float> msgCP;
    Msg<float> msg1P;
    Msg<float> msg2P;
    Msg<std::int32_t> msgDC;
    Msg<std::int32_t> msgD1;
    Msg<std::int32_t> msgD2;
    Msg<std::uint8_t> msgEC;
    Msg<std::uint8_t> msgE1;
    Msg<std::uint8_t> msgE2;
    Msg<std::uint8_t> msgE3;
    Msg<double> msgR1;
    Msg<double> msgR2;
    Msg<double> msgR3;
    Msg<double> msgPC;
    Msg<double> msgP1;
    Msg<double> msgP2;
    Msg<double> msgP3;
    Msg<std::int32_t> msgD3;
    Msg<std::uint16_t> msgTC;
    Msg<std::int32_t> msgrc;
    Msg<std::uint32_t> msgpc;
    Msg<std::int32_t> msg1p;
    Msg<std::int32_t> msg2p;
    Msg<std::uint32_t> msgp1;
    Msg<std::uint32_t> msgp2;
    Msg<std::int32_t> msgr1;
    Msg<std::int32_t> msgr2;
    Msg<std::int16_t> msg1r;
    Msg<std::int16_t> msg2r;
    Msg<std::int32_t> msgcp;
    Msg<std::uint16_t> msgFC;

    // Calls f(builder) for the 36 builders in member order.
    template <class F>
    void forEach(F&& f) {
        f(msgSI), f(msgNN), f(msgRC), f(msg1R), f(msg2R), f(msgCP), f(msg1P), f(msg2P), f(msgDC), f(msgD1),
            f(msgD2), f(msgEC), f(msgE1), f(msgE2), f(msgE3), f(msgR1), f(msgR2), f(msgR3), f(msgPC), f(msgP1),
            f(msgP2), f(msgP3), f(msgD3), f(msgTC), f(msgrc), f(msgpc), f(msg1p), f(msg2p), f(msgp1), f(msgp2),
            f(msgr1), f(msgr2), f(msg1r), f(msg2r), f(msgcp), f(msgFC);
    }
};

}  // namespace TOLK
