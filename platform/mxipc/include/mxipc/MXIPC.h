#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The board's messaging library, as our programs use it: processes own named endpoints and send
// typed messages to each other by endpoint name.
//
// Here an endpoint is a Unix datagram socket named after it in <root>/var/run/mxipc (mode 0700,
// sockets 0600), so only the same user and root can reach one. A receiver learns the sender's
// name from the sender's socket address, never from the payload, and its uid from the kernel.

class cMXIPC;

// Base of all messages: the type number, unique across the system.
class cMXIPCMsg {
  public:
    explicit cMXIPCMsg(std::int32_t type = 0) : m_type(type) {}
    virtual ~cMXIPCMsg() = default;
    // Writes the message into the buffer and returns its length; -1 when size is below 4, 4 with
    // only the type written when the whole message does not fit.
    virtual int Pack(char* buffer, unsigned int size);

    std::int32_t Type() const { return m_type; }

  protected:
    std::int32_t m_type;
};

// Base of the receivers: called once per received message inside cMXIPC::Process.
class cMXIPC_Handler {
  public:
    virtual ~cMXIPC_Handler() = default;
    virtual int HandleMessage(cMXIPCMsg* message, char const* sender, cMXIPC& endpoint) = 0;
};

class cMXIPC {
  public:
    // Turns a whole datagram into the message class of its type; null when it does not decode whole.
    using Decoder = std::unique_ptr<cMXIPCMsg> (*)(const unsigned char* data, std::size_t size);

    // The largest datagram an endpoint sends or takes.
    static constexpr std::size_t kMaxMessage = 64 * 1024;

    cMXIPC(const char* name, cMXIPC_Handler* handler);
    virtual ~cMXIPC();
    cMXIPC(const cMXIPC&) = delete;
    cMXIPC& operator=(const cMXIPC&) = delete;

    // The descriptor to wait on; opens the endpoint first. Negative when it cannot be opened.
    int GetFd();
    // Sends to the endpoint of that name, opening ours first; the bytes sent, or -1 with errno set.
    int Send(const char* destination, cMXIPCMsg* message);
    // Hands every datagram waiting to the handler; the number handled, or -1 when the endpoint is
    // not open. Datagrams of unknown type, that do not decode whole or that come from an unnamed
    // sender are dropped.
    int Process();
    // Closes the descriptor and removes our socket.
    void Close();

    // The uid of the sender of the message being handled (valid inside HandleMessage).
    uid_t SenderUid() const { return m_senderUid; }
    const std::string& Name() const { return m_name; }

    // Decodes one datagram and calls the handler as Process would; for Process and tests.
    int Deliver(const unsigned char* data, std::size_t size, const char* sender, uid_t uid);

    // One decoder per type number; false when the type already has another one.
    static bool RegisterDecoder(std::int32_t type, Decoder decoder);
    // True when the name can be an endpoint: [A-Za-z0-9_.-], not "." or "..", at most 64 bytes.
    static bool ValidName(const std::string& name);
    // The folder of the endpoints: <root>/var/run/mxipc.
    static std::string Folder();

  private:
    int open();

    std::string m_name;
    cMXIPC_Handler* m_handler;
    int m_fd = -1;
    ino_t m_ino = 0;
    uid_t m_senderUid = static_cast<uid_t>(-1);
};
