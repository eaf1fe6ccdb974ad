/*
 * Turns the byte stream of a TCP connection into lines and prompts. Bytes enter a shared buffer
 * through fill(), get() hands them out one at a time, and the receive methods build messages from
 * them. The partly read message and the line-end state live in members, so receiveMosaicMessage()
 * can leave by a time-out exception and go on at the next call. connect() clears that state before
 * the first read, and drainPending() clears it between exchanges.
 */
#include "mosaicSubsystem/MosaicCmdSocket.h"

#include <algorithm>
#include <utility>

#include <Poco/Net/NetException.h>
#include "util/NetUtils.h"

void MosaicCmdSocket::connect(const Poco::Net::SocketAddress& address, Poco::Timespan timeout) {
    _socket = Poco::Net::StreamSocket();
    // The new socket has no time-out set yet; a remembered old value would make
    // setReceiveTimeout() skip an equal one.
    _receiveTimeout = Poco::Timespan();
    _socket.connect(address, timeout);
    zek::net::closeOnExec(_socket);
    // The login and every command (caster passwords among them) go to the module only: in the
    // simulation it listens on this machine, where another account could take its port.
    zek::net::requireOwnPeer(_socket, "the module's command port");
    _buffer.clear();
    _pos = 0;
    _message.clear();
    _skipLf = false;
    _discarding = false;
    _deadline.reset();
    _open = true;
}

void MosaicCmdSocket::close() {
    if (!_open)
        return;
    _open = false;
    try {
        _socket.shutdown();
    } catch (const Poco::Exception&) {
    }
    // Tried separately, so that a shutdown that throws, as on a connection already lost, does not
    // keep the descriptor open.
    try {
        _socket.close();
    } catch (const Poco::Exception&) {
    }
}

void MosaicCmdSocket::shutdown() {
    if (!_open)
        return;
    // _open stays true here, otherwise the close() that follows would return early.
    try {
        _socket.shutdown();
    } catch (const Poco::Exception&) {
    }
}

void MosaicCmdSocket::sendMessage(const std::string& text) {
    const std::string bytes = text + "\r\n";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = _socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0)
            throw Poco::Net::NetException("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

bool MosaicCmdSocket::fill() {
    if (_pos >= _buffer.size()) {
        _buffer.clear();
        _pos = 0;
    }
    if (_deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            *_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw Poco::TimeoutException("no reply within the command's time");
        // At least 1 ms, because a socket time-out of zero means waiting without limit: 200 µs
        // left becomes 1000.
        setReceiveTimeout(Poco::Timespan(std::max<Poco::Timespan::TimeDiff>(left.count(), 1000)));
    }
    char chunk[4096];
    const int n = _socket.receiveBytes(chunk, sizeof(chunk));
    if (n <= 0)
        return false;
    _buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

int MosaicCmdSocket::get() {
    if (_pos >= _buffer.size() && !fill())
        return -1;
    // Without the cast, a 0xFF byte could come out as -1 and pass for the end of the stream.
    return static_cast<unsigned char>(_buffer[_pos++]);
}

bool MosaicCmdSocket::receiveMessage(std::string& text) {
    text.clear();
    for (;;) {
        const int c = get();
        if (c < 0)
            return !text.empty();
        // The flag is cleared whatever byte comes, so CR LF ends one line, while CR LF LF gives a
        // line and then an empty one.
        if (std::exchange(_skipLf, false) && c == '\n')
            continue;
        if (c == '\n')
            return true;
        if (c == '\r') {
            _skipLf = true;
            return true;
        }
        text += static_cast<char>(c);
    }
}

int MosaicCmdSocket::receiveMosaicMessage(std::string& text) {
    text.clear();
    for (;;) {
        // A time-out here leaves the message read so far for the next call.
        const int c = get();
        if (c < 0) {
            text = std::move(_message);
            _message.clear();
            return EndOfStream;
        }
        // The LF of a CR LF is taken with the next read: no wait for it after the CR.
        if (std::exchange(_skipLf, false) && c == '\n')
            continue;
        if (_discarding) {
            _discarding = c != '\r' && c != '\n';
            _skipLf = c == '\r';
            continue;
        }
        if (c == '\r' || c == '\n') {
            _skipLf = c == '\r';
            text = std::move(_message);
            _message.clear();
            return Line;
        }
        _message += static_cast<char>(c);
        // A message of exactly 65536 bytes still passes; one more byte drops it, and its remainder
        // yields no further result.
        if (_message.size() > kMaxMessage) {
            _message.clear();
            _message.shrink_to_fit();
            _discarding = true;
            return TooLong;
        }
        // Tested only at length five, so the pattern counts only at the start of a message. If a
        // line end follows, the text stays in _message and is returned as a Line.
        if (_message.size() == 5 && _message.compare(0, 3, "IP1") == 0 && _message[4] == '>' &&
            !lineEndFollows()) {
            text = std::move(_message);
            _message.clear();
            return Prompt;
        }
    }
}

bool MosaicCmdSocket::lineEndFollows() {
    if (_promptCheck.count() <= 0)
        return false;
    try {
        if (_pos >= _buffer.size() &&
            (!_socket.poll(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(_promptCheck.count()) * 1000),
                           Poco::Net::Socket::SELECT_READ) ||
             !fill()))
            return false;
    } catch (const Poco::Exception&) {
        // A deadline that runs out in fill() also ends here, so the five characters already read
        // still count as a prompt.
        return false;
    }
    // Only looked at, not consumed: _pos stays, and the next get() returns this byte.
    const char next = _buffer[_pos];
    return next == '\r' || next == '\n';
}

std::size_t MosaicCmdSocket::drainPending() {
    // With 10 bytes buffered, 4 of them taken into _message, this gives 6 + 4 = 10.
    std::size_t dropped = _buffer.size() - _pos + _message.size();
    _buffer.clear();
    _pos = 0;
    _message.clear();
    _skipLf = false;
    _discarding = false;
    try {
        while (_socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) {
            char chunk[1024];
            const int n = _socket.receiveBytes(chunk, sizeof(chunk));
            // A connection closed by the peer keeps polling as readable with zero bytes, so
            // without this exit the loop would not end.
            if (n <= 0)
                break;
            dropped += static_cast<std::size_t>(n);
        }
    } catch (const Poco::Exception&) {
    }
    return dropped;
}

bool MosaicCmdSocket::discardToPrompt(std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    setDeadline(deadline);
    struct NoDeadline {
        MosaicCmdSocket& s;
        // Runs on every return path and leaves no deadline at all, even if the caller had set one
        // before.
        ~NoDeadline() { s.setDeadline(std::nullopt); }
    } restore{*this};
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            const int kind = receiveMosaicMessage(text);
            if (kind == Prompt)
                return true;
            if (kind == EndOfStream)
                return false;
        } catch (const Poco::TimeoutException&) {
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    return false;
}
