// The correction intake: framing of the module's mixed stream with resynchronisation, and the
// reader's link to the module (reconnects, back-off, stop).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/NObserver.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <fmt/format.h>

#include "LogCapture.h"
#include "ManualClock.h"
#include "Rtcm2TestStream.h"
#include "Rtcm3TestFrames.h"
#include "config/ConfigUtil.h"
#include "correctionsSubsystem/CorrectionFramer.h"
#include "correctionsSubsystem/TcpMessageReader.h"
#include "correctionsSubsystem/cmr/NotificationPublisher.h"
#include "notification/NotificationCenter.h"

namespace {

using FrameBytes = std::vector<unsigned char>;

// Keeps what the framer hands over in one list per format, so order is kept within a format but
// not between formats.
struct FramerSink : CorrectionFramer::Sink {
    std::vector<std::string> rtcm3s, rtcm2s, cmrs, faults;
    bool throwOnRtcm3 = false;
    void rtcm3(std::string& f) override {
        // Throws before storing, so with the flag set rtcm3s stays empty and the exception text
        // can come back through fault().
        if (throwOnRtcm3)
            throw std::runtime_error("publisher failed");
        // The frame arrives by non-const reference and its bytes are moved out, so the caller's
        // string has no dependable content after this call.
        rtcm3s.push_back(std::move(f));
    }
    void rtcm2(std::string& d) override { rtcm2s.push_back(std::move(d)); }
    void cmr(std::string& f) override { cmrs.push_back(std::move(f)); }
    void fault(const char* text) override { faults.emplace_back(text); }
};

// Builds the message number, a 12-bit 25, then filler bytes. The loop counts bits, so the default
// 40 gives five bytes 0, 8, 16, 24, 32; longer payloads repeat after 32 bytes because of the 0xFF
// mask.
FrameBytes rtcm3Frame(int number, unsigned payloadBits = 40) {
    FrameBuilder b(number);
    b.put(25, 12);
    for (unsigned i = 0; i < payloadBits; i += 8)
        b.put(i & 0xFF, 8);
    return b.frame();
}

// Written by hand because FrameBuilder takes a message number, while this frame has length 0 and
// therefore no body: three header bytes, then the CRC.
FrameBytes emptyRtcm3Frame() {
    FrameBytes f = {0xD3, 0x00, 0x00};
    FrameBuilder::appendCrc(f);
    return f;
}

// Lays out start byte, status, type 0x93, length, data, checksum and end byte. The length is a
// single byte, so data may hold at most 255 bytes.
FrameBytes cmrFrame(const FrameBytes& data) {
    FrameBytes f = {0x02, 0x00, 0x93, static_cast<unsigned char>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    // The checksum covers status to the last data byte. It skips the start byte, and the end byte
    // is appended afterwards. For data {1, 2} it lands at index 6, which the bad-checksum case
    // relies on.
    f.push_back(CMR::checksum(f.data() + 1, static_cast<unsigned>(f.size() - 1)));
    f.push_back(0x03);
    return f;
}

// Both operands are std types, so argument-dependent lookup does not search this namespace; the
// tests find the operator because they stand inside it.
FrameBytes operator+(FrameBytes a, const FrameBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies by iterator range, so zero bytes inside a frame do not cut the string short.
std::string bytesText(const FrameBytes& b) {
    return {b.begin(), b.end()};
}

// Feeds one stream of all three formats in different cuts and expects the same frames each time.
// The result must not depend on where a read happens to end.
TEST(CorrectionFramer, FramesOfEachFormatPassWholeInAnyPieces) {
    Rtcm2Stream r2;
    // The first frame carries two data words, the second none, so both a filled body and a bare
    // header are framed.
    r2.frame(18, 688, 1234, 3, 0, {0x123456, 0xABCDEF}).frame(1, 688, 1240, 4, 0, {});
    const FrameBytes rtcm2 = r2.bytes();
    // Two of these are the shortest of their format, with no data at all. In the last one 0x60 and
    // 0x7F have the high bits 01 of an RTCM 2 byte, yet must stay part of the CMR frame.
    const FrameBytes a = rtcm3Frame(1005), b = emptyRtcm3Frame(), c = cmrFrame({}),
                     d = cmrFrame({0x01, 0x60, 0x7F});
    const FrameBytes stream = a + b + c + rtcm2 + d + a;
    // A fixed seed makes the random cuts the same in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Piece 0 stands for random lengths of 1 to 40 bytes; the others are single bytes, five bytes,
    // and the whole stream in one call.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}, stream.size()}) {
        FramerSink sink;
        CorrectionFramer framer(sink);
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = std::min(stream.size() - at, piece ? piece : 1 + random() % 40);
            framer.feed(stream.data() + at, n);
            at += n;
        }
        EXPECT_EQ(sink.rtcm3s, (std::vector<std::string>{bytesText(a), bytesText(b), bytesText(a)}))
            << "pieces of " << piece;
        EXPECT_EQ(sink.cmrs, (std::vector<std::string>{bytesText(c), bytesText(d)})) << "pieces of " << piece;
        ASSERT_EQ(sink.rtcm2s.size(), 2u) << "pieces of " << piece;
        // Header words: preamble, type 18, station 688; then the two data words.
        EXPECT_EQ(bytesText(FrameBytes(sink.rtcm2s[0].begin(), sink.rtcm2s[0].begin() + 3)),
                  bytesText({0x66, 18 << 2 | 2, 688 & 0xFF}));
        // Two header words and two data words at three bytes each: parity is gone from what the
        // sink receives.
        EXPECT_EQ(sink.rtcm2s[0].size(), 12u);
        EXPECT_EQ(bytesText(FrameBytes(sink.rtcm2s[0].begin() + 6, sink.rtcm2s[0].end())),
                  bytesText({0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF}));
        EXPECT_EQ(sink.rtcm2s[1].size(), 6u);
        // gtest evaluates the streamed message only when the check fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(sink.faults.empty()) << sink.faults.front();
        // Nothing is held back at the end, so the last frame was passed on without waiting for a
        // byte behind it.
        EXPECT_EQ(framer.pending(), 0u);
    }
}

// Puts the same damaged bytes between good frames twice and checks that all three good frames
// survive, with one fault for each damaged stretch.
TEST(CorrectionFramer, ABadFrameCostsOnlyItselfAndOneLinePerRunOfBadBytes) {
    const FrameBytes good = rtcm3Frame(1077, 200);
    FrameBytes badCrc = rtcm3Frame(1005);
    // Index 6 is the first filler byte, behind three header bytes and three bytes of message
    // number and 25. The header stays valid, so the CRC is what fails.
    badCrc[6] ^= 0x10;
    FrameBytes badHeader = rtcm3Frame(1005);
    // Sets a reserved bit above the 10-bit length, leaving the length itself unchanged.
    badHeader[1] |= 0x80;
    FrameBytes badTail = cmrFrame({1, 2}), badSum = cmrFrame({1, 2}), badCmrHeader = cmrFrame({1, 2});
    badTail.back() = 0x04;
    badSum[6] ^= 1;
    // The checksum covers this status byte and no longer matches either. The expected text is
    // still the header fault, so the header is judged first.
    badCmrHeader[1] = 1;
    Rtcm2Stream r2;
    r2.frame(1, 5, 0, 0, 0, {0x111111});
    FrameBytes badParity = r2.bytes();
    // Flips a low bit and leaves the two high mark bits alone, so the word fails on parity and not
    // on its space-mark sequence.
    badParity[12] ^= 0x02;
    struct Case {
        const char* what;
        FrameBytes bad;
        const char* text;
    } cases[] = {
        {"RTCM 3 CRC", badCrc, "[RTCMv3] invalid checksum"},
        {"RTCM 3 reserved bits", badHeader, "[RTCMv3] invalid header"},
        {"CMR tail", badTail, "[CMR] invalid tail"},
        {"CMR checksum", badSum, "[CMR] invalid checksum"},
        {"CMR status", badCmrHeader, "[CMR] invalid header"},
        {"RTCM 2 parity", badParity, "RTCMv2::Decoder::decodeWord(): Wrong parity encountered"},
        {"byte outside every frame start",
         {0x0A, 0x0D, 0x80, 0xFF},
         "RTCMv2::Decoder::decodeWord(): Wrong space-mark sequence"},
    };
    for (const auto& c : cases) {
        FramerSink sink;
        CorrectionFramer framer(sink);
        // The good frame behind the bad one was read with it; it must still be found.
        const FrameBytes stream = good + c.bad + good + c.bad + good;
        framer.feed(stream.data(), stream.size());
        EXPECT_EQ(sink.rtcm3s.size(), 3u) << c.what;
        for (const auto& f : sink.rtcm3s)
            EXPECT_EQ(f, bytesText(good)) << c.what;
        // The search for the next frame start runs over the rest of the damaged bytes, but
        // whatever else it meets there must not add a fault to the same run.
        ASSERT_EQ(sink.faults.size(), 2u) << c.what;
        EXPECT_EQ(sink.faults[0], c.text) << c.what;
        EXPECT_EQ(framer.counters().badRuns, 2u) << c.what;
        // The whole damaged piece counts as bad, and no byte of the good frames around it does.
        EXPECT_EQ(framer.counters().badBytes, 2 * c.bad.size()) << c.what;
        EXPECT_TRUE(sink.cmrs.empty() && sink.rtcm2s.empty()) << c.what;
    }
}

// The framer has to catch what the sink throws, report its text through fault() and go on behind
// that frame. It counts as a sink fault; the bytes were sound, so badBytes stays 0.
TEST(CorrectionFramer, APublisherExceptionCostsOnlyItsFrame) {
    FramerSink sink;
    sink.throwOnRtcm3 = true;
    CorrectionFramer framer(sink);
    const FrameBytes stream = rtcm3Frame(1005) + cmrFrame({0, 0x20}) + rtcm3Frame(1006) + cmrFrame({0, 0x40});
    framer.feed(stream.data(), stream.size());
    EXPECT_EQ(sink.cmrs.size(), 2u);
    EXPECT_EQ(sink.faults, (std::vector<std::string>{"publisher failed", "publisher failed"}));
    EXPECT_EQ(framer.counters().sinkFaults, 2u);
    EXPECT_EQ(framer.counters().badBytes, 0u);
}

TEST(CorrectionFramer, AFrameLongerThanWhatArrivedWaitsAndARestartDropsIt) {
    FramerSink sink;
    CorrectionFramer framer(sink);
    // 8000 filler bits and the 24 bits before them make a 1003-byte body, close to the 1023 that
    // the 10-bit length can express.
    const FrameBytes frame = rtcm3Frame(1077, 8000);
    ASSERT_GT(frame.size(), 1000u);
    framer.feed(frame.data(), frame.size() - 1);
    EXPECT_TRUE(sink.rtcm3s.empty());
    EXPECT_EQ(framer.pending(), frame.size() - 1);
    // Without this the first byte of the next feed, 0xD3, would be taken as the missing last CRC
    // byte of the old frame.
    framer.restart();
    framer.feed(frame.data(), frame.size());
    EXPECT_EQ(sink.rtcm3s, std::vector<std::string>{bytesText(frame)});
    // Dropping a partial frame on restart is not reported as a fault.
    EXPECT_TRUE(sink.faults.empty());
}

// A module stand-in on a loopback port: each accepted connection gets its script.
class CorrectionModuleStub {
  public:
    // Port 0 lets the system pick a free port, which port() then reads back for the reader.
    CorrectionModuleStub() : _server(Poco::Net::SocketAddress("127.0.0.1", 0)) {}
    std::uint16_t port() const { return _server.address().port(); }
    // On timeout it returns an unconnected socket instead of throwing, so callers that must tell
    // the difference check impl()->initialized().
    Poco::Net::StreamSocket accept(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        // Poco::Timespan takes microseconds, hence the factor of 1000.
        if (!_server.poll(Poco::Timespan(wait.count() * 1000), Poco::Net::Socket::SELECT_READ))
            return {};
        return _server.acceptConnection();
    }

  private:
    Poco::Net::ServerSocket _server;
};

// Registers its own centre for RTCMv3 and collects the frames published there. Create it before
// starting the reader, or early frames could be missed. The mutex lets the test count while frames
// arrive.
struct Rtcm3Recorder {
    Rtcm3Recorder() {
        // The centre's member initialiser has already run when the constructor body starts, so it
        // is valid here.
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::RTCMv3, centre);
        centre->addObserver(observer);
    }
    ~Rtcm3Recorder() { centre->removeObserver(observer); }
    void on(const Poco::AutoPtr<RTCMv3::Notification>& n) {
        std::lock_guard lock(mutex);
        frames.push_back(n->getMessage());
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Polls every 10 ms for up to 500 rounds, about five seconds, and returns early once n frames
    // are in.
    bool waitFor(std::size_t n) {
        for (int i = 0; i < 500 && count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count() >= n;
    }
    std::mutex mutex;
    std::vector<std::string> frames;
    std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();
    Poco::NObserver<Rtcm3Recorder, RTCMv3::Notification> observer{*this, &Rtcm3Recorder::on};
};

TEST(TcpMessageReader, ReconnectsAtOnceAfterAGoodLinkEndsAndResumesAtTheNextFrame) {
    Rtcm3Recorder recorder;
    CorrectionModuleStub module;
    TcpMessageReader reader("127.0.0.1", module.port());
    // Pauses of an hour: a reconnect or a stop that waited for one could not pass below.
    reader.setReconnectDelays(std::chrono::hours(1), std::chrono::hours(1));
    reader.start();
    const FrameBytes a = rtcm3Frame(1005), b = rtcm3Frame(1006);
    {
        auto link = module.accept();
        // The second frame is cut: the reconnect drops its first part.
        const FrameBytes sent = a + FrameBytes(b.begin(), b.begin() + 5);
        link.sendBytes(sent.data(), static_cast<int>(sent.size()));
        // The frame must be through before the link closes, since the immediate reconnect depends
        // on this link having delivered one.
        ASSERT_TRUE(recorder.waitFor(1));
        link.close();
    }
    // No back-off after a link that delivered a frame.
    auto again = module.accept(std::chrono::seconds(60));
    ASSERT_TRUE(again.impl()->initialized());
    again.sendBytes(b.data(), static_cast<int>(b.size()));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.frames, (std::vector<std::string>{bytesText(a), bytesText(b)}));
    // Stopping on another thread lets the test put a time limit on it.
    auto stopped = std::async(std::launch::async, [&] { reader.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(reader.counters().connections, 2u);
}

// A module that garbles its correction output between every two frames: the first fault of the
// stretch is said, and its count when the link ends, not a line a bad run.
TEST(TcpMessageReader, FaultsBetweenEveryTwoFramesAreSaidOnceAStretch) {
    testsupport::ManualClock clock;  // still: the whole link is one stretch
    Rtcm3Recorder recorder;
    CorrectionModuleStub module;
    TcpMessageReader reader("127.0.0.1", module.port());
    testsupport::LogCapture log("TcpMessageReader");
    reader.setReconnectDelays(std::chrono::hours(1), std::chrono::hours(1));
    reader.start();
    constexpr std::size_t kFrames = 500;
    FrameBytes sent;
    // Each 0xFF is a bad run of one byte, ended by the good frame behind it, which makes 500
    // separate runs.
    for (std::size_t i = 0; i < kFrames; ++i)
        sent = sent + FrameBytes{0xFF} + rtcm3Frame(1005);
    {
        auto link = module.accept();
        link.sendBytes(sent.data(), static_cast<int>(sent.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (reader.counters().framing.frames < kFrames && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(reader.counters().framing.frames, kFrames);
        link.close();
        // The reader's next connection shows it has seen the end of this one.
        ASSERT_TRUE(module.accept(std::chrono::seconds(60)).impl()->initialized());
    }
    reader.stop();
    // The counters outlast the link and still hold every run, although the log gets just two lines
    // about them.
    EXPECT_EQ(reader.counters().framing.badRuns, kFrames);
    EXPECT_EQ(log.count("Wrong space-mark sequence"), 1u) << log.all().substr(0, 2000);
    EXPECT_EQ(log.count(fmt::format("{} faults in the module's correction output since the first was logged", kFrames)),
              1u)
        << log.all().substr(0, 2000);
}

// A module that closes its correction output after every frame: the reader connects again at once
// each time, and says the first end and then the count, not a line a link.
TEST(TcpMessageReader, LinksThatEndAfterEveryFrameAreSaidOnceAStretch) {
    testsupport::ManualClock clock;  // still: every end is of one stretch
    Rtcm3Recorder recorder;
    CorrectionModuleStub module;
    TcpMessageReader reader("127.0.0.1", module.port());
    testsupport::LogCapture log("TcpMessageReader");
    reader.setReconnectDelays(std::chrono::hours(1), std::chrono::hours(1));
    reader.start();
    constexpr std::size_t kLinks = 40;
    const FrameBytes frame = rtcm3Frame(1005);
    for (std::size_t i = 0; i < kLinks; ++i) {
        auto link = module.accept(std::chrono::seconds(60));
        ASSERT_TRUE(link.impl()->initialized()) << i;
        link.sendBytes(frame.data(), static_cast<int>(frame.size()));
        // Waiting for the frame before closing makes each link a good one, so the hour-long pause
        // never applies within the loop.
        ASSERT_TRUE(recorder.waitFor(i + 1)) << i;
        link.close();
    }
    // The reader's next connection shows it has seen the end of the last one.
    ASSERT_TRUE(module.accept(std::chrono::seconds(60)).impl()->initialized());
    reader.stop();
    EXPECT_EQ(log.count("exception thrown: read error"), 1u) << log.all().substr(0, 2000);
    // The last link, cut by the stop, ends in its own way: the count of those the module ended.
    EXPECT_EQ(log.count(fmt::format(
                  "{} links of the module's correction output ended since the first was logged", kLinks)),
              1u)
        << log.all().substr(0, 2000);
}

TEST(TcpMessageReader, BacksOffFromARefusingModuleAndStopEndsTheWaitAtOnce) {
    std::uint16_t port;
    {
        // The stub lives just long enough to obtain a port number; once it is destroyed nothing
        // listens there and connects are refused.
        CorrectionModuleStub closed;
        port = closed.port();
    }
    const auto failuresReach = [](TcpMessageReader& r, std::uint64_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (r.counters().failedConnects < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return r.counters().failedConnects >= n;
    };
    {
        // 50, 100, 200, 200 ... ms.
        TcpMessageReader reader("127.0.0.1", port);
        reader.setReconnectDelays(std::chrono::milliseconds(50), std::chrono::milliseconds(200));
        reader.start();
        ASSERT_TRUE(failuresReach(reader, 5));
        // The pause doubles up to the maximum: the fifth failure would give 800 ms without the
        // limit, but stays at 200.
        EXPECT_EQ(reader.counters().retryDelay, std::chrono::milliseconds(200));
    }
    // Each attempt waits its pause, not a busy loop; stop ends the pause at once.
    TcpMessageReader reader("127.0.0.1", port);
    reader.setReconnectDelays(std::chrono::hours(1), std::chrono::hours(1));
    reader.start();
    ASSERT_TRUE(failuresReach(reader, 1));
    // A second is plenty for a loop without pauses to fail again, so a count still at 1 shows the
    // reader is waiting.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(reader.counters().failedConnects, 1u);
    auto stopped = std::async(std::launch::async, [&] { reader.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(TcpMessageReader, StopRightAfterStartOrWithoutAThreadReturns) {
    CorrectionModuleStub module;
    // Repeated because stop may meet the new thread at different points, before, during or after
    // its connect.
    for (int i = 0; i < 20; ++i) {
        TcpMessageReader reader("127.0.0.1", module.port());
        reader.start();
        reader.stop();
    }
    TcpMessageReader idle("127.0.0.1", module.port());
    // Stop has to return when no thread was started, and also when called a second time.
    idle.stop();
    idle.stop();
    // A silent module: stop ends the blocked receive.
    TcpMessageReader waiting("127.0.0.1", module.port());
    waiting.start();
    auto link = module.accept();
    // Gives the reader time to enter its receive. The link stays open throughout, so it is the
    // stop and not a closed connection that ends the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto stopped = std::async(std::launch::async, [&] { waiting.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
