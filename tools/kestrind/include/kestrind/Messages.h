/*
 * Defines the five messages that the command and the daemon exchange and the program record that
 * two of them carry. An add or a process request is answered by an acknowledgement, a listing
 * request by one page of records, and the client asks for the following page until one is marked
 * last. Each class writes itself with Pack and is rebuilt by its static Unpack, which the
 * messaging library knows only once registerKestrinMessages has run.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "mxipc/MXIPC.h"

// The messages between kestrin and kestrind. Integers are 32-bit little-endian, strings
// NUL-terminated, nothing aligned.

enum : std::int32_t {
    MXIPC_KESTRIN_ACK = 16,
    MXIPC_KESTRIN_ADD = 17,
    MXIPC_KESTRIN_PROCESS = 18,
    MXIPC_KESTRIN_GET_LISTING = 19,
    MXIPC_KESTRIN_LISTING = 20,
};

// The answer to an add or a process request: the request's type and the operation's result.
class cMXIPCMsgAck : public cMXIPCMsg {
  public:
    cMXIPCMsgAck(std::int32_t requestType = 0, std::int32_t result = 0)
        : cMXIPCMsg(MXIPC_KESTRIN_ACK), requestType(requestType), result(result) {}
    int Pack(char* buffer, unsigned int size) override;
    static std::unique_ptr<cMXIPCMsg> Unpack(const unsigned char* data, std::size_t size);

    std::int32_t requestType;
    // Negative means failure: the command prints "already exist" for -17, "not found" for -3, and
    // exits with the sign turned round.
    std::int32_t result;
};

// One monitored program as the add request and the listing carry it.
struct KestrinEntry {
    std::string name;
    std::string command;
    std::string pidFile;
    std::string environment;
    std::string scheduler;
    bool restartOnly = false;
    std::int32_t delay = 1;
    std::int32_t priority = 0;

    bool operator==(const KestrinEntry&) const = default;
};

class cMXIPCMsgKestrinAdd : public cMXIPCMsg {
  public:
    explicit cMXIPCMsgKestrinAdd(KestrinEntry entry = {})
        : cMXIPCMsg(MXIPC_KESTRIN_ADD), entry(std::move(entry)) {}
    int Pack(char* buffer, unsigned int size) override;
    static std::unique_ptr<cMXIPCMsg> Unpack(const unsigned char* data, std::size_t size);

    KestrinEntry entry;
};

class cMXIPCMsgKestrinProcess : public cMXIPCMsg {
  public:
    // These numbers travel in the message, so both programs must agree on them.
    enum Action : std::int32_t { Remove = 0, RemoveAll = 1, Suspend = 2, Resume = 3 };
    cMXIPCMsgKestrinProcess(std::int32_t action = Remove, std::string name = {})
        : cMXIPCMsg(MXIPC_KESTRIN_PROCESS), action(action), name(std::move(name)) {}
    int Pack(char* buffer, unsigned int size) override;
    static std::unique_ptr<cMXIPCMsg> Unpack(const unsigned char* data, std::size_t size);

    std::int32_t action;
    // Left empty for RemoveAll, which concerns no single program.
    std::string name;
};

class cMXIPCMsgGetKestrinListing : public cMXIPCMsg {
  public:
    explicit cMXIPCMsgGetKestrinListing(std::int32_t page = 0)
        : cMXIPCMsg(MXIPC_KESTRIN_GET_LISTING), page(page) {}
    int Pack(char* buffer, unsigned int size) override;
    static std::unique_ptr<cMXIPCMsg> Unpack(const unsigned char* data, std::size_t size);

    std::int32_t page;
};

class cMXIPCMsgKestrinListing : public cMXIPCMsg {
  public:
    // Seven records therefore need two pages, numbered 0 and 1.
    static constexpr int kPageSize = 5;
    cMXIPCMsgKestrinListing() : cMXIPCMsg(MXIPC_KESTRIN_LISTING) {}
    int Pack(char* buffer, unsigned int size) override;
    static std::unique_ptr<cMXIPCMsg> Unpack(const unsigned char* data, std::size_t size);

    std::int32_t count = 0;
    std::int32_t page = 0;
    // While false, the receiver asks for page + 1.
    bool last = true;
    std::array<KestrinEntry, kPageSize> entries;
};

// Gives the messaging library the decoders of types 16 to 20.
void registerKestrinMessages();
