#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"

// The RTCM 3 road into the RTK receiver as the positioning subsystem builds it: the decoder's
// front end and kernel, the client, the receiver's base decoder. Antenna requests are refused, as
// by a module that knows no antenna of that name, or answered without calibration values.
struct BaseDataChain {
    struct NoAntennas : MosaicControllerIF {
        int sendMsg(const std::string&, std::vector<std::string>&, bool) override { return answer; }
        int answer = 1;
    };

    explicit BaseDataChain(std::shared_ptr<SvEphManager> store = std::make_shared<SvEphManager>(2))
        : receiver(std::move(store)), decoder(nullptr, &client) {
        receiver.setModuleInterface(&module);
        clients[0] = receiver.cpdClient(0);
        client.init(clients, nullptr);
        front.setDecoder(&decoder, RCV_PORT_DEFAULT);
    }

    // Length of the frame that starts at `at` (preamble and length only), 0 when none starts there.
    static std::size_t frameAt(const std::vector<unsigned char>& b, std::size_t at) {
        if (at + 6 > b.size() || b[at] != 0xd3)
            return 0;
        const std::size_t len = ((b[at + 1] & 3u) << 8 | b[at + 2]) + 6u;
        return at + len <= b.size() ? len : 0;
    }

    NoAntennas module;
    Receiver receiver;
    Rtcm3CpdClient* clients[1] = {};
    Rtcm3Client client;
    RTCM3_Decoder decoder;
    NAV_Decoder front;
};
