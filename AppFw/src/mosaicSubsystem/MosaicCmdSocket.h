#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <Poco/Net/StreamSocket.h>

// The module's command connection with a receive buffer: lines, the five-character prompt
// ("IP1x>") and draining of bytes nobody asked for. A message cut by a receive time-out is kept
// and goes on with the next read, so a late reply is read whole however its bytes arrive.
class MosaicCmdSocket {
  public:
    // TooLong: the message passed kMaxMessage; it is dropped up to its line end, unseen.
    enum Message { EndOfStream = 0, Line = 1, Prompt = 2, TooLong = 3 };
    // Far above the longest line the module sends (a source table's line is a few hundred bytes).
    static constexpr std::size_t kMaxMessage = 64 * 1024;

    void connect(const Poco::Net::SocketAddress& address, Poco::Timespan timeout);
    void close();
    // Ends the connection for a reader blocked on it in another thread, which then sees the end
    // of the stream; close() still follows.
    void shutdown();
    bool isOpen() const { return _open; }
    // Set once per change, not per read: a reply of many lines reads with one wait.
    void setReceiveTimeout(Poco::Timespan t) {
        if (t != _receiveTimeout) {
            _socket.setReceiveTimeout(t);
            _receiveTimeout = t;
        }
    }
    void setSendTimeout(Poco::Timespan t) { _socket.setSendTimeout(t); }
    // Every read ends by then, however the bytes trickle in: past it a read throws
    // Poco::TimeoutException. Without one, each wait for bytes has the receive time-out.
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { _deadline = deadline; }
    // Above zero, a message that looks like the prompt is one only when no line end follows it
    // within this time: a reply that carries foreign text (a caster's table) may hold such a line.
    void setPromptCheck(std::chrono::milliseconds wait) { _promptCheck = wait; }
    // Bytes of a message already read, or received and not yet read.
    bool hasPending() const { return !_message.empty() || _discarding || _pos < _buffer.size(); }

    // Writes the text and CR LF; throws on failure.
    void sendMessage(const std::string& text);
    // One line up to CR, LF or CR LF.
    bool receiveMessage(std::string& text);
    // One line (1), the prompt (2, no line end awaited) or end of stream (0). A receive time-out
    // passes to the caller as Poco::TimeoutException.
    int receiveMosaicMessage(std::string& text);
    // Throws away what already waits in the buffer and on the socket; the count of bytes.
    std::size_t drainPending();
    // Reads and drops messages up to the next prompt, for at most `budget`; true when one came.
    bool discardToPrompt(std::chrono::milliseconds budget);

  private:
    // -1 at end of stream.
    int get();
    // A line end follows at once (within the prompt check's time).
    bool lineEndFollows();
    bool fill();

    Poco::Net::StreamSocket _socket;
    std::string _buffer;
    std::size_t _pos = 0;
    // The message read so far, and whether an LF that follows is the end of a line ended by CR.
    std::string _message;
    bool _skipLf = false;
    // Dropping the rest of a message that passed kMaxMessage.
    bool _discarding = false;
    bool _open = false;
    std::optional<std::chrono::steady_clock::time_point> _deadline;
    std::chrono::milliseconds _promptCheck{0};
    Poco::Timespan _receiveTimeout;
};
