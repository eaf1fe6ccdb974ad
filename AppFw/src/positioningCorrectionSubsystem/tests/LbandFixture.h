// What the L-band tests share: a root with the L-band keys, a decoder opened on the process's
// environment, and the environment's RTCM 2 output read back into messages.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "gnsssim/LbandStream.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/fuzz/LbandFuzz.h"
#include "positioningCorrectionSubsystem/lband/VeriposGnssReceiver.h"
#include "positioningCorrectionSubsystem/lband/wadiff/wadiff.h"

namespace lbandtest {

// The static initialiser writes and parses the three files once per process, at the first call,
// and keeps the outcome. The directory is static too, so its files stay until the process ends.
// The result is asserted here rather than in the initialiser because ASSERT_TRUE needs a void
// function, and it is asserted on each call, so a failed load is reported by every test that uses
// the fixture.
inline void loadConfig() {
    static bool loaded = [] {
        static testsupport::TempDir dir("lbandcfg");
        testsupport::writeFile(dir / "app.xml",
                               "<config><flush_interval>0</flush_interval><mosaic_config><SBF_port><name>IPS1</name>"
                               "</SBF_port><lband_sbf_stream>Stream11</lband_sbf_stream></mosaic_config></config>");
        testsupport::writeFile(
            dir / "tolk.xml",
            "<config><par><lband><service>none</service><sat>auto</sat><checkinterval>60</checkinterval>"
            "<srchspan>0</srchspan><usersat><freq>1545000000</freq><srate>2438</srate><sid>0000</sid>"
            "<scrv>0000</scrv></usersat><stream>off</stream><crypt>off</crypt></lband>"
            "<vps><dec><bubble>off</bubble></dec></vps><veripos><stlist1>0081+0082</stlist1><stlist2></stlist2>"
            "<curbeam>0</curbeam><freq>0</freq><brate>0</brate><name></name><regId></regId><satLon>0.0</satLon>"
            "<access>off</access></veripos></par></config>");
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    ASSERT_TRUE(loaded);
}

// A fresh root (and so no non-volatile file) and environment for each test.
class RootFixture : public ::testing::Test {
  protected:
    // The receiver is a process-wide singleton, so it is reset before and after each test, and no
    // station list, clock offset or sink passes from one test to the next. The root is switched
    // and its config directory created before the reset, so the receiver starts over with the new
    // root in place.
    void SetUp() override {
        loadConfig();
        platform::setRootDirForTesting(_root.path());
        std::filesystem::create_directories(_root.path() + "/home/root/config");
        LBAND::VeriposGnssReceiver::getInstance()->resetForTesting();
    }
    void TearDown() override { LBAND::VeriposGnssReceiver::getInstance()->resetForTesting(); }
    testsupport::TempDir _root{"lband"};
};

struct Env {
    static wadiff_status_s status() {
        wadiff_status_s s{};
        LBAND::VeriposGnssReceiver::getInstance()->vrps_getStatus(&s);
        return s;
    }
    // The lists count from 0 here, as in the receiver's getStations, while wadenv_getStations and
    // wadiff_setStations count from 1. The temporary string gives the callee a writable buffer
    // that lives only until the call returns.
    static void setStations(const std::string& one, const std::string& two) {
        auto* e = LBAND::VeriposGnssReceiver::getInstance();
        e->setStations(0, std::string(one).data());
        e->setStations(1, std::string(two).data());
    }
    static int beamTableUpdates() { return LBAND::VeriposGnssReceiver::getInstance()->beamTableUpdateCount(); }
    static int textMessages() { return LBAND::VeriposGnssReceiver::getInstance()->textMessageCount(); }
    // A frame is 63 bytes, so 8 frames hand over 504 bytes in one call. The encoder carries on
    // where it stopped, which lets a test feed message after message as one unbroken stream.
    static void feed(wadiff_s* h, gnsssim::lband::FrameEncoder& encoder, int frames) {
        const auto bytes = encoder.bytes(63 * static_cast<std::size_t>(frames));
        wadiff_processData(h, bytes.data(), static_cast<unsigned>(bytes.size()));
    }

    // Stream 1's output while it lives.
    struct Capture {
        // The lambda holds this object's address, so a Capture has to stay where it was built, and
        // its destructor must clear the sink before the byte vector goes.
        Capture() {
            LBAND::VeriposGnssReceiver::getInstance()->setRtcmDecoder(
                [this](const unsigned char* d, unsigned n) { bytes.insert(bytes.end(), d, d + n); });
        }
        ~Capture() { LBAND::VeriposGnssReceiver::getInstance()->setRtcmDecoder(nullptr); }
        // The 24-bit data words of each message, split at the preamble by the length in word 2.
        std::vector<std::vector<std::uint32_t>> messages() {
            // The whole capture is read again on each call, hence the error count restarts at 0
            // instead of adding up over calls.
            std::vector<std::uint32_t> words;
            parityErrors = 0;
            gnsssim::lband::readRtcm2Words(bytes.data(), bytes.size(), words, parityErrors);
            std::vector<std::vector<std::uint32_t>> out;
            for (std::size_t i = 0; i + 1 < words.size();) {
                // Bits 3 to 7 of the second word hold the number of data words. With 4 there, the
                // message is 2 + 4 = 6 words long. A word without the preamble 0x66, or a message
                // whose end has not arrived, stops the split: there is no search for a later
                // start.
                const std::size_t n = 2 + ((words[i + 1] >> 3) & 0x1F);
                if ((words[i] >> 16) != 0x66 || i + n > words.size())
                    break;
                out.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(i),
                                 words.begin() + static_cast<std::ptrdiff_t>(i + n));
                i += n;
            }
            return out;
        }
        std::vector<std::uint8_t> bytes;
        std::size_t parityErrors = 0;
    };
};

// A decoder opened in a work area of its own (on the fixture's root).
using OpenDecoder = lbandfuzz::OpenedDecoder;

}  // namespace lbandtest
