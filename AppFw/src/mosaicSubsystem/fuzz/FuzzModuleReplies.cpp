// Fuzz target: what the module sends on its command connection (reply lines, prompts, unasked
// bytes), read as the command link reads it, and the replies taken in as stored module settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "FuzzConfig.h"
#include "mosaicSubsystem/MosaicCmdConfig.h"
#include "mosaicSubsystem/MosaicCmdSocket.h"
#include "mosaicSubsystem/MosaicControllerIF.h"

namespace {

struct Link : MosaicControllerIF {
    int sendMsg(const std::string&, std::vector<std::string>& replies, bool) override {
        replies.clear();
        return 0;
    }
};

struct State {
    State() {
        loadShippedConfigForFuzzing();
        settings.configureMosaic();
    }
    Poco::Net::ServerSocket listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
    Link link;
    MosaicCmdConfig settings{link};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static State state;
    MosaicCmdSocket socket;
    socket.connect(state.listener.address(), Poco::Timespan(1, 0));
    {
        Poco::Net::StreamSocket module = state.listener.acceptConnection();
        module.setSendBufferSize(static_cast<int>(size) + 4096);
        module.sendBytes(data, static_cast<int>(size));
        module.close();
    }
    socket.setReceiveTimeout(Poco::Timespan(1, 0));
    // A first byte with the low bit set: unasked bytes are drained first, as before a command.
    if (size > 0 && (data[0] & 1)) socket.drainPending();
    try {
        for (;;) {
            std::vector<std::string> replies;
            std::string text;
            int kind = MosaicCmdSocket::EndOfStream;
            while ((kind = socket.receiveMosaicMessage(text)) == MosaicCmdSocket::Line) replies.push_back(text);
            state.settings.addMsg(replies);
            if (kind == MosaicCmdSocket::EndOfStream) break;
        }
    } catch (const Poco::Exception&) {
    }
    socket.close();
    return 0;
}
