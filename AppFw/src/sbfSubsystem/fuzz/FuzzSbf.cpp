// Fuzz target: the module's SBF byte stream through the block reader (sync search, length and CRC
// checks, resynchronisation), the dispatch checks and every converter that produces messages.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "FuzzConfig.h"
#include "notification/NotificationCenter.h"
#include "sbfSubsystem/SBFMessagePublisher.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/SbfConverter.h"

namespace {

// Members are initialised in the order they are declared, before the constructor body runs: center
// and queue must stay above dispatch, which is built from both.
struct Pipeline {
    Pipeline() {
        loadShippedConfigForFuzzing();
        converters.push_back(std::make_unique<SbfConverterRD>());
        converters.push_back(std::make_unique<SbfConverterRT>());
        converters.push_back(std::make_unique<SbfConverterFromMeasEpoch>());
        converters.push_back(std::make_unique<SbfConverterPV>());
        converters.push_back(std::make_unique<SbfConverterPG>());
        converters.push_back(std::make_unique<SbfConverterReceiverStatus>());
        converters.push_back(std::make_unique<SbfConverterXS>());
        converters.push_back(std::make_unique<SbfConverterSS>());
        converters.push_back(std::make_unique<SbfConverterETEE>());
        for (auto& c : converters)
            c->subscribe(center);
    }
    std::shared_ptr<zek::NotificationCenter> center = std::make_shared<zek::NotificationCenter>();
    std::shared_ptr<SbfBlockQueue> queue = std::make_shared<SbfBlockQueue>();
    SBFtoZEKConverter dispatch{center, queue};
    std::vector<std::unique_ptr<SbfConverter>> converters;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the whole run, so what the converters hold carries
    // over from one input to the next. A result may therefore depend on the inputs before it.
    static Pipeline pipeline;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    // Inputs are small (libFuzzer's length limit) and fit in the socket buffer at once.
    int buffer = static_cast<int>(size) + 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::size_t sent = 0;
    // A send may take part of the data, so the loop goes on from what was sent. Nothing reads the
    // other end yet, so a send that found the buffer full would block here.
    while (sent < size) {
        const ssize_t n = ::send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    // The socket object takes over fds[1] and closes it. The writing end is already closed, so the
    // reader meets the end of the stream after the last byte instead of waiting.
    Poco::Net::StreamSocket stream(new Poco::Net::StreamSocketImpl(fds[1]));
    SBFMessagePublisher publisher(nullptr, pipeline.queue);
    try {
        publisher.readFrom(stream);
    } catch (const Poco::Exception&) {
        // The end of the stream.
    }
    // The publisher shares its queue with dispatch, so the blocks read above are handed to the
    // converters here, on the same thread and after reading has ended.
    pipeline.dispatch.dispatchQueued();
    return 0;
}
