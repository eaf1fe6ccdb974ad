/*
 * Runs NmeaMessageReader against a loopback socket that plays the module, from the connection
 * through checking to the queue of accepted sentences. The reader finds its port through the
 * configuration store, so modulePort has to run before a reader starts. Each test then accepts the
 * reader's connection, sends bytes and looks at the queue, the counters and the captured log.
 */
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ManualClock.h"
#include "NmeaTestUtil.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "nmeaSubsystem/NmeaMessageReader.h"
#include "platform/RootPath.h"

using namespace std::chrono_literals;

namespace {

// The module's NMEA port: one listening socket for the whole binary, as the store loads once.
Poco::Net::ServerSocket& modulePort() {
    // The static initialiser runs once for the process, so all tests share one socket and one
    // configuration. Port 0 lets the system pick a free port, and the number it picked is written
    // into the file before the store loads it.
    static Poco::Net::ServerSocket server = [] {
        Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
        // Static as well, so that the folder stays for as long as the store may use it.
        static testsupport::TempDir dir("nmea");
        // The store makes its folders under the root folder: keep them inside the test's own.
        platform::setRootDirForTesting(dir.path());
        const std::string path = dir / "AppFwConfig.xml";
        testsupport::writeFile(
            path, "<config><mosaic_config><IP>127.0.0.1</IP><NMEA_port><number>" +
                      std::to_string(s.address().port()) +
                      "</number></NMEA_port><mosaic_present>on</mosaic_present></mosaic_config></config>");
        ConfigUtil::getInstance().ConfigInitialize(path);
        return s;
    }();
    return server;
}

Poco::Net::StreamSocket acceptModuleConnection() {
    auto& server = modulePort();
    // Polls for ten seconds first, because an accept alone would block for good if the reader
    // never connected; the exception fails the test instead.
    if (!server.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ))
        throw std::runtime_error("no connection");
    return server.acceptConnection();
}

void send(Poco::Net::StreamSocket& s, const std::string& bytes) {
    s.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
}

std::vector<std::string> drain(Poco::NotificationQueue& q, std::size_t wanted) {
    std::vector<std::string> out;
    while (out.size() < wanted) {
        // Waits up to ten seconds for each sentence. When none comes, the short list makes the
        // comparison fail and the test does not hang.
        Poco::AutoPtr<Poco::Notification> n(q.waitDequeueNotification(10000));
        if (n.isNull())
            break;
        out.push_back(n.cast<MsgNotification>()->getMessage());
    }
    return out;
}

}  // namespace

TEST(NmeaReader, ReadsChecksAndReconnects) {
    testsupport::ManualClock clock;
    modulePort();
    auto queue = std::make_shared<Poco::NotificationQueue>();
    NmeaMessageReader reader(queue);
    // After the reader has taken its logger, which sets the logger's channel.
    testsupport::LogCapture log("NmeaMessageReader");
    // Short delays, so that the reconnect below takes milliseconds.
    reader.setReconnectDelays(10ms, 40ms);
    reader.start();

    const std::string gga = withChecksum("$GPGGA,123519,4807.038,N");
    const std::string zda = withChecksum("$GPZDA,235959.50,31,12,2026,00,00");
    const std::string lfOnly = gga.substr(0, gga.size() - 2) + "\n";
    {
        auto link = acceptModuleConnection();
        // Bytes before the first dollar are dropped without counting as a bad checksum, which is
        // why the total below is 21 and not 22.
        send(link, ",half a sentence*1F\r\n");  // joined mid-stream
        send(link, gga.substr(0, 10));
        // A pause between the halves, so that the reader is likely to get the sentence in two
        // receives and has to keep the first part.
        std::this_thread::sleep_for(20ms);
        send(link, gga.substr(10));
        // Bad checksums, said once a stretch.
        for (int i = 0; i < 20; ++i)
            send(link, "$GPGGA,1*00\r\n");
        send(link, lfOnly + zda);
        // The good sentences were sent after the twenty bad ones, so once they have arrived the
        // bad ones have been handled and the log can be counted.
        EXPECT_EQ(drain(*queue, 3), (std::vector<std::string>{gga, lfOnly, zda}));
        EXPECT_EQ(log.count("failed CheckSum"), 1u) << log.all();
        // Ends the stretch without real waiting. The next bad sentence starts a new one, and its
        // line reports the 20 before it.
        clock.advance(2s);
        send(link, "$GPGGA,1*00\r\n" + zda);
        EXPECT_EQ(drain(*queue, 1), (std::vector<std::string>{zda}));
        EXPECT_EQ(
            log.count(
                "NmeaMessageReader failed CheckSum. Message Skipped (20 in the stretch before this one)"),
            1u)
            << log.all();
    }  // the module drops the connection

    // Succeeds only if the reader noticed the closed link and connected again by itself.
    auto again = acceptModuleConnection();
    send(again, zda);
    EXPECT_EQ(drain(*queue, 1), (std::vector<std::string>{zda}));
    const auto c = reader.counters();
    EXPECT_EQ(c.badChecksum, 21u);
    EXPECT_GE(c.reconnects, 1u);

    // A stop while the receive is blocked returns: the receive has no time-out of its own.
    auto stopped = std::async(std::launch::async, [&] { reader.stop(); });
    EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the stop waits for the module";
}

TEST(NmeaReader, BoundedQueueDropsTheOldest) {
    modulePort();
    auto queue = std::make_shared<Poco::NotificationQueue>();
    NmeaMessageReader reader(queue);
    testsupport::LogCapture log("NmeaMessageReader");
    reader.setReconnectDelays(10ms, 40ms);
    reader.start();
    auto link = acceptModuleConnection();
    std::string burst;
    // Nobody takes from the queue while the burst arrives, so it has to overflow by exactly five.
    const std::size_t total = NmeaMessageReader::kQueueBound + 5;
    for (std::size_t i = 0; i < total; ++i)
        burst += withChecksum("$GPGSV," + std::to_string(i));
    send(link, burst);
    // The accepted count includes sentences dropped later from the queue, so it can reach the
    // total although the queue is bounded. Stopping earlier could cut the burst short.
    for (int i = 0; i < 500 && reader.counters().accepted < total; ++i)
        std::this_thread::sleep_for(10ms);
    reader.stop();
    EXPECT_EQ(reader.counters().queueDrops, 5u);
    ASSERT_EQ(queue->size(), static_cast<int>(NmeaMessageReader::kQueueBound));
    Poco::AutoPtr<Poco::Notification> first(queue->dequeueNotification());
    // Sentences 0 to 4 made room for the newer ones, so number 5 is now the oldest.
    EXPECT_EQ(first.cast<MsgNotification>()->getMessage(), withChecksum("$GPGSV,5"));
    // Above its warning level from the twelfth sentence on: one line for the stretch.
    EXPECT_EQ(log.count("NmeaMessageReader: queueSize = "), 1u) << log.all();
}
