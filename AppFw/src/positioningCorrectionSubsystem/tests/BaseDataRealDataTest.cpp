#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RinexEpochs.h"
#include "RinexTestData.h"
#include "TestSupport.h"
#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"

namespace {

struct NoAntennas : MosaicControllerIF {
    int sendMsg(const std::string&, std::vector<std::string>&, bool) override { return 1; }
};

// Station 25's MSM7 stream through the decoder, its client, the base decoder and the packing,
// against convbin's RINEX of the same stream: GPS and Galileo first-band code and phase.
TEST(BaseDataRealData, Station25AgainstConvbin) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string stem = "rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18";
    std::ifstream in(data + "/rtcm3/" + stem + ".rtcm3", std::ios::binary);
    ASSERT_TRUE(in);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const rinex::ObsFile ref = rinex::readObs(data + "/reference/" + stem + ".convbin.obs", 1);
    const rinex::NavFile nav = rinex::readNav(data + "/reference/" + stem + ".convbin.nav");
    ASSERT_FALSE(ref.epochs.empty());

    auto store = std::make_shared<SvEphManager>(2);
    rinex::NavFeeder feeder(nav);
    NoAntennas module;
    Receiver receiver(store);
    receiver.setModuleInterface(&module);
    Rtcm3CpdClient* clients[1] = {receiver.cpdClient(0)};
    Rtcm3Client client;
    client.init(clients, nullptr);
    RTCM3_Decoder decoder(nullptr, &client);

    std::size_t next = 0;
    int epochs = 0, compared = 0;
    for (std::size_t at = 0; at + 6 <= bytes.size();) {
        const std::size_t len = ((bytes[at + 1] & 3u) << 8 | bytes[at + 2]) + 6u;
        if (bytes[at] != 0xd3 || at + len > bytes.size()) {
            ++at;
            continue;
        }
        // The rover's time: the reference epoch the stream has reached.
        const util::DateTime actual = ref.epochs[std::min(next, ref.epochs.size() - 1)].epoch;
        feeder.feedUntil(actual.addSeconds(3600.0), *store);
        receiver.setActualTime(actual);
        decoder.putData(&bytes[at], static_cast<int>(len), RCV_PORT_DEFAULT);
        at += len;
        if (receiver.buffer() < 0)
            continue;
        RecState state;
        receiver.packObs(state);
        receiver.setBuffer(-1);
        ++epochs;
        const util::DateTime obs = receiver.measurements().getObsTime();
        const rinex::ObsEpoch* e = nullptr;
        for (std::size_t k = 0; k < ref.epochs.size(); ++k)
            if (std::fabs(ref.epochs[k].epoch.secondsTo(obs)) < 1e-3) {
                e = &ref.epochs[k];
                next = k + 1;
            }
        ASSERT_NE(e, nullptr) << "no reference epoch";
        for (int i = 0; i < state.numSat; ++i) {
            const SatObsState& s = state.sat[i];
            const char letter = s.system == 5 ? 'G' : s.system == 8 ? 'E' : 0;
            if (letter == 0 || !s.valid)
                continue;
            char name[4];
            std::snprintf(name, sizeof name, "%c%02d", letter, s.sv);
            const auto sat = e->sats.find(name);
            ASSERT_NE(sat, e->sats.end()) << name;
            const auto c1 = sat->second.find("C1C");
            if (c1 == sat->second.end() || s.prState[0] != rtkstate::kValid)
                continue;
            EXPECT_NEAR(s.pr[0], c1->second, 1e-3) << name;
            const auto l1 = sat->second.find("L1C");
            if (l1 != sat->second.end() && s.phState[0] == rtkstate::kValid)
                EXPECT_NEAR(s.ph[0], l1->second, 1e-3) << name;
            ++compared;
        }
        EXPECT_GT(state.pos.xyz.x * state.pos.xyz.x, 1e12);  // the 1006 position
    }
    EXPECT_EQ(epochs, static_cast<int>(ref.epochs.size()));
    EXPECT_GT(compared, 0);
}

}  // namespace
