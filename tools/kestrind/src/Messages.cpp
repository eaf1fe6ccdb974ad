#include "kestrind/Messages.h"

#include <cstring>

#include "mxipc/Wire.h"

namespace {

using mxipc::wireLength;

std::size_t entryLength(const KestrinEntry& e) {
    return wireLength(e.name) + wireLength(e.command) + wireLength(e.pidFile) + wireLength(e.environment) +
           wireLength(e.scheduler) + 1 + 4 + 4;
}

void putEntry(mxipc::PackWriter& out, const KestrinEntry& e) {
    out.putString(e.name);
    out.putString(e.command);
    out.putString(e.pidFile);
    out.putString(e.environment);
    out.putString(e.scheduler);
    out.putU8(e.restartOnly ? 1 : 0);
    out.putI32(e.delay);
    out.putI32(e.priority);
}

bool getEntry(mxipc::UnpackReader& in, KestrinEntry& e) {
    std::uint8_t restartOnly = 0;
    in.getString(e.name);
    in.getString(e.command);
    in.getString(e.pidFile);
    in.getString(e.environment);
    in.getString(e.scheduler);
    in.getU8(restartOnly);
    in.getI32(e.delay);
    const bool ok = in.getI32(e.priority);
    e.restartOnly = restartOnly != 0;
    return ok;
}

// Every decoder starts past the type, which the library has matched already.
mxipc::UnpackReader afterType(const unsigned char* data, std::size_t size) {
    mxipc::UnpackReader in(data, size);
    std::int32_t type = 0;
    in.getI32(type);
    return in;
}

}  // namespace

int cMXIPCMsgAck::Pack(char* buffer, unsigned int size) {
    if (const int head = mxipc::packHead(buffer, size, m_type, 12); head != 0) {
        return head;
    }
    mxipc::PackWriter out(buffer, size);
    out.putI32(m_type);
    out.putI32(requestType);
    out.putI32(result);
    return static_cast<int>(out.length());
}

std::unique_ptr<cMXIPCMsg> cMXIPCMsgAck::Unpack(const unsigned char* data, std::size_t size) {
    auto in = afterType(data, size);
    auto msg = std::make_unique<cMXIPCMsgAck>();
    in.getI32(msg->requestType);
    in.getI32(msg->result);
    return in.whole() ? std::move(msg) : nullptr;
}

int cMXIPCMsgKestrinAdd::Pack(char* buffer, unsigned int size) {
    std::memset(buffer, 0, size);
    if (const int head = mxipc::packHead(buffer, size, m_type, 4 + entryLength(entry)); head != 0) {
        return head;
    }
    mxipc::PackWriter out(buffer, size);
    out.putI32(m_type);
    putEntry(out, entry);
    return static_cast<int>(out.length());
}

std::unique_ptr<cMXIPCMsg> cMXIPCMsgKestrinAdd::Unpack(const unsigned char* data, std::size_t size) {
    auto in = afterType(data, size);
    auto msg = std::make_unique<cMXIPCMsgKestrinAdd>();
    getEntry(in, msg->entry);
    return in.whole() ? std::move(msg) : nullptr;
}

int cMXIPCMsgKestrinProcess::Pack(char* buffer, unsigned int size) {
    std::memset(buffer, 0, size);
    if (const int head = mxipc::packHead(buffer, size, m_type, 8 + wireLength(name)); head != 0) {
        return head;
    }
    mxipc::PackWriter out(buffer, size);
    out.putI32(m_type);
    out.putI32(action);
    out.putString(name);
    return static_cast<int>(out.length());
}

std::unique_ptr<cMXIPCMsg> cMXIPCMsgKestrinProcess::Unpack(const unsigned char* data, std::size_t size) {
    auto in = afterType(data, size);
    auto msg = std::make_unique<cMXIPCMsgKestrinProcess>();
    in.getI32(msg->action);
    in.getString(msg->name);
    return in.whole() ? std::move(msg) : nullptr;
}

int cMXIPCMsgGetKestrinListing::Pack(char* buffer, unsigned int size) {
    if (const int head = mxipc::packHead(buffer, size, m_type, 8); head != 0) {
        return head;
    }
    mxipc::PackWriter out(buffer, size);
    out.putI32(m_type);
    out.putI32(page);
    return static_cast<int>(out.length());
}

std::unique_ptr<cMXIPCMsg> cMXIPCMsgGetKestrinListing::Unpack(const unsigned char* data, std::size_t size) {
    auto in = afterType(data, size);
    auto msg = std::make_unique<cMXIPCMsgGetKestrinListing>();
    in.getI32(msg->page);
    return in.whole() ? std::move(msg) : nullptr;
}

int cMXIPCMsgKestrinListing::Pack(char* buffer, unsigned int size) {
    const int n = count < 0 ? 0 : count > kPageSize ? kPageSize : count;
    std::size_t needed = 13;
    for (int i = 0; i < n; ++i) {
        needed += entryLength(entries[static_cast<std::size_t>(i)]);
    }
    if (const int head = mxipc::packHead(buffer, size, m_type, needed); head != 0) {
        return head;
    }
    mxipc::PackWriter out(buffer, size);
    out.putI32(m_type);
    out.putI32(n);
    out.putI32(page);
    out.putU8(last ? 1 : 0);
    for (int i = 0; i < n; ++i) {
        putEntry(out, entries[static_cast<std::size_t>(i)]);
    }
    return static_cast<int>(out.length());
}

std::unique_ptr<cMXIPCMsg> cMXIPCMsgKestrinListing::Unpack(const unsigned char* data, std::size_t size) {
    auto in = afterType(data, size);
    auto msg = std::make_unique<cMXIPCMsgKestrinListing>();
    std::uint8_t last = 0;
    in.getI32(msg->count);
    in.getI32(msg->page);
    in.getU8(last);
    msg->last = last != 0;
    if (msg->count < 0 || msg->count > kPageSize) {
        return nullptr;
    }
    for (int i = 0; i < msg->count; ++i) {
        getEntry(in, msg->entries[static_cast<std::size_t>(i)]);
    }
    return in.whole() ? std::move(msg) : nullptr;
}

void registerKestrinMessages() {
    cMXIPC::RegisterDecoder(MXIPC_KESTRIN_ACK, &cMXIPCMsgAck::Unpack);
    cMXIPC::RegisterDecoder(MXIPC_KESTRIN_ADD, &cMXIPCMsgKestrinAdd::Unpack);
    cMXIPC::RegisterDecoder(MXIPC_KESTRIN_PROCESS, &cMXIPCMsgKestrinProcess::Unpack);
    cMXIPC::RegisterDecoder(MXIPC_KESTRIN_GET_LISTING, &cMXIPCMsgGetKestrinListing::Unpack);
    cMXIPC::RegisterDecoder(MXIPC_KESTRIN_LISTING, &cMXIPCMsgKestrinListing::Unpack);
}
