/*
 * Speaks a line protocol with the remote side: command() sends one line, takes one answer line and
 * reduces it to the text after OK, or to nullopt with the reason in lastError. The other
 * operations build their command text and parse that answer. Nothing but order ties an answer to
 * its command, so an answer must be consumed whole before the next command goes out. Channel bytes
 * travel as hex, which keeps a newline among them from ending the line early. The two free
 * functions at the end poll until the stack is usable.
 */
#include "BtRemote.h"

#include <stdexcept>
#include <thread>

#include <Poco/Exception.h>
#include <fmt/format.h>

namespace e2e {

BtRemote::BtRemote(int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        try {
            _line = std::make_unique<TcpLine>(port);
            return;
        } catch (const Poco::Exception&) {
            // The limit is checked after a failed attempt, so even a zero limit gets one try.
            if (std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error(fmt::format("no Bluetooth remote side on 127.0.0.1:{}", port));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

std::string BtRemote::answerLine() {
    if (!_line->readUntil("\n", std::chrono::seconds(10))) {
        throw std::runtime_error("the Bluetooth remote side did not answer");
    }
    // More than one line may have arrived; the rest stays in the buffer for the next call. "OK 2"
    // followed by two call lines returns "OK 2" and leaves both.
    const auto end = _line->received.find('\n');
    std::string line = _line->received.substr(0, end);
    _line->received.erase(0, end + 1);
    return line;
}

std::optional<std::string> BtRemote::command(const std::string& line) {
    _line->send(line + "\n");
    const std::string answer = answerLine();
    // "OK 17" gives "17" and a bare "OK" gives an empty string, which is still a success and not
    // nullopt.
    if (answer.rfind("OK", 0) == 0) {
        return answer.size() > 3 ? answer.substr(3) : std::string();
    }
    lastError = answer.rfind("ERR ", 0) == 0 ? answer.substr(4) : answer;
    return std::nullopt;
}

std::optional<std::uint16_t> BtRemote::connect(const std::string& address, int channel, const std::string& pin) {
    const auto answer = command(fmt::format("connect {} {}{}", address, channel, pin.empty() ? "" : " " + pin));
    if (!answer) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoul(*answer));
}

void BtRemote::send(std::uint16_t cid, const std::string& bytes) {
    if (!command(fmt::format("send {} {}", cid, hex(bytes)))) {
        throw std::runtime_error("send refused: " + lastError);
    }
}

std::string BtRemote::read(std::uint16_t cid) {
    const auto answer = command(fmt::format("read {}", cid));
    // A refusal and a channel with nothing new both give an empty string.
    return answer ? unhex(*answer) : std::string();
}

std::string BtRemote::readUntil(std::uint16_t cid, const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string all;
    // The search covers everything gathered so far, so a text split over two reads is found. At
    // the limit the partial text is returned, and the caller has to check it.
    while (all.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const std::string more = read(cid);
        if (more.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        all += more;
    }
    return all;
}

std::vector<std::uint16_t> BtRemote::channels() {
    std::vector<std::uint16_t> out;
    const auto answer = command("channels");
    std::size_t at = 0;
    while (answer && at < answer->size()) {
        // For the last number `end` is npos and substr clips the oversized length to the end of
        // the text: "5 12" gives 5, then 12.
        const auto end = answer->find(' ', at);
        out.push_back(static_cast<std::uint16_t>(std::stoul(answer->substr(at, end - at))));
        at = end == std::string::npos ? answer->size() : end + 1;
    }
    return out;
}

std::vector<std::string> BtRemote::calls(const std::string& prefix) {
    std::vector<std::string> out;
    const auto answer = command(prefix.empty() ? "calls" : "calls " + prefix);
    // The answer holds a count and that many lines follow it. They must be taken here, or the next
    // command would read one as its answer.
    const unsigned n = answer ? static_cast<unsigned>(std::stoul(*answer)) : 0;
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(answerLine());
    }
    return out;
}

std::string BtRemote::hex(const std::string& bytes) {
    std::string text;
    // As unsigned char a byte from 0x80 up stays positive and prints as two digits.
    for (unsigned char b : bytes) {
        text += fmt::format("{:02X}", b);
    }
    return text;
}

std::string BtRemote::unhex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::optional<std::uint16_t> connectWhenServed(BtRemote& remote, const std::string& address, int channel,
                                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto cid = remote.connect(address, channel)) {
            return cid;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string stateOnceReady(TcpLine& terminal) {
    std::string state;
    // At most 200 rounds with a 100 ms pause, so about 20 s plus the time of the questions.
    for (int i = 0; i < 200 && state.find(" ready") == std::string::npos; ++i) {
        state = ask(terminal, "%s%print,/par/bt/cur/state");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return state;
}

}  // namespace e2e
