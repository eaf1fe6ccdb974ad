/*
 * Finds the checksum rule for each announced message, verifies the message and passes it to the
 * handler registered for its identifier. announce() looks the identifier up in a hashed table
 * built once and keeps the entry's index in _descriptor; message() and process() rely on that
 * index, so they must follow the announce() of the same message. A parallel array gives every
 * entry a client slot and a function slot, slot 0 being the default. What the table does not know,
 * or what is too long, is offered to the unknown-message client.
 */
#include "correctionsSubsystem/rvf/RvsMsgFilter.h"

#include <algorithm>
#include <cstdint>

#include "zekMessages/ZekFrame.h"

unsigned crc16(unsigned crc, const char* data, int count) {
    const unsigned short* table = crc16table();
    crc &= 0xFFFFu;
    for (int i = 0; i < count; ++i) {
        // The high byte of the running value, combined with the data byte, picks the table entry.
        // From 0, the byte 1 gives entry 1, 0x1021. Passing the result into another call continues
        // the same CRC, so data may be fed in pieces.
        crc = (table[((crc >> 8) ^ static_cast<unsigned char>(data[i])) & 0xFFu] ^ (crc << 8)) & 0xFFFFu;
    }
    return crc;
}

const unsigned short* crc16table() {
    return TOLK::crc16Table();
}

namespace {

// The addresses of these two objects mean "nothing installed": setters put them in place of null,
// and callers compare against them to skip the call.
RvsMsgEmptyNotify gEmptyNotify;
RvsMsgEmptyUnknown gEmptyUnknown;

// kHex: the checksum is sent as two hex digits. kCrc16: it is sent as two binary bytes. kSameHash
// never comes from kTable; Lookup sets it on an entry whose hash equals that of the entry before
// it.
enum Flags : unsigned char { kChecksum = 1, kHex = 2, kSameHash = 4, kCrc16 = 8 };

struct Descriptor {
    unsigned short id;
    unsigned char flags;
};

// Must give the same number as RVFMessage::id, first character * 256 + second: "PM" is 80 * 256 +
// 77 = 20557.
constexpr unsigned short idOf(const char (&s)[3]) {
    return static_cast<unsigned short>(static_cast<unsigned char>(s[0]) * 256 +
                                       static_cast<unsigned char>(s[1]));
}

// The identifiers in their table order with their checksum rules.
constexpr struct {
    char id[3];
    unsigned char flags;
} kTable[] = {
    {"~~", 1}, {"SI", 1}, {"NN", 1}, {"BI", 1}, {"BL", 1}, {"si", 1}, {"fi", 1}, {"we", 1}, {"dc", 1},
    {"MR", 1}, {"mr", 1}, {"AR", 1}, {"qr", 1}, {"SO", 1}, {"__", 0}, {"RC", 1}, {"rc", 1}, {"CC", 1},
    {"cc", 1}, {"C1", 1}, {"c1", 1}, {"C2", 1}, {"c2", 1}, {"R1", 1}, {"r1", 1}, {"1R", 1}, {"1r", 1},
    {"R2", 1}, {"r2", 1}, {"2R", 1}, {"2r", 1}, {"PC", 1}, {"pc", 1}, {"CP", 1}, {"cp", 1}, {"P1", 1},
    {"p1", 1}, {"1P", 1}, {"1p", 1}, {"P2", 1}, {"p2", 1}, {"2P", 1}, {"2p", 1}, {"rA", 9}, {"rB", 1},
    {"DC", 1}, {"D1", 1}, {"D2", 1}, {"EC", 1}, {"E1", 1}, {"E2", 1}, {"FC", 1}, {"F1", 1}, {"F2", 1},
    {"EL", 1}, {"AZ", 1}, {"TC", 1}, {"XA", 1}, {"XB", 1}, {"ZA", 1}, {"ZB", 1}, {"==", 1}, {">>", 3},
    {"||", 1}, {"::", 1}, {"PO", 1}, {"VE", 1}, {"PV", 1}, {"TO", 1}, {"DO", 1}, {"DP", 1}, {"SG", 1},
    {"SP", 1}, {"SV", 1}, {"GE", 1}, {"NE", 1}, {"GA", 1}, {"NA", 1}, {"GT", 1}, {"NT", 1}, {"GO", 1},
    {"NO", 1}, {"RD", 1}, {"UO", 1}, {"IO", 1}, {"SS", 1}, {"SE", 1}, {"ST", 1}, {"MF", 3}, {"RV", 0},
    {"RE", 0}, {"ER", 0}, {"PM", 0}, {"PM", 3}, {"CD", 1}, {"AI", 1}, {"EI", 1}, {"PI", 0}, {"HI", 0},
    {"3R", 1}, {"3P", 1}, {"R3", 1}, {"P3", 1}, {"C3", 1}, {"D3", 1}, {"E3", 1}, {"F3", 1}, {"NB", 1},
    {"ND", 1}, {"NR", 1}, {"MB", 1}, {"TD", 1}, {"PG", 0}, {"SR", 1}, {"HM", 1},
};
constexpr int kEntries = static_cast<int>(sizeof kTable / sizeof kTable[0]);
// Indexes are stored in single bytes with 255 meaning "none", so the table must stay below 256
// entries.
static_assert(kEntries == 115);

// The product wraps at 32 bits and its top byte is the hash, so the result always fits the
// 256-entry index. "~~" (32382) hashes to 14.
unsigned hashOf(unsigned id) {
    return static_cast<std::uint32_t>(id * 0x0E28D000u) >> 24;
}

// Sorted by hash with a 256-entry index of the first entry of each hash value. "PM" is in the
// table twice; lookups find the later entry, the hex-checksum one that the receiver's own "PM"
// text carries.
struct Lookup {
    Descriptor entries[kEntries];
    unsigned char first[256];

    Lookup() {
        for (int i = 0; i < kEntries; ++i)
            entries[i] = {idOf(kTable[i].id), kTable[i].flags};
        // The sort must be stable: the two "PM" entries have equal hashes and have to keep their
        // table order for find() to return the later one.
        std::stable_sort(entries, entries + kEntries, [](const Descriptor& a, const Descriptor& b) {
            return hashOf(a.id) < hashOf(b.id);
        });
        std::fill(first, first + 256, 255);
        // Running downwards lets the lowest index of each hash value be written last and win.
        for (int i = kEntries - 1; i >= 0; --i)
            first[hashOf(entries[i].id)] = static_cast<unsigned char>(i);
        for (int i = 1; i < kEntries; ++i) {
            if (hashOf(entries[i].id) == hashOf(entries[i - 1].id))
                entries[i].flags |= kSameHash;
        }
    }

    // Walks the run of equal hashes that begins at first[] and ends before an entry without
    // kSameHash. It does not stop at a match, so the last duplicate wins; -1 when nothing matches.
    int find(unsigned id) const {
        int at = first[hashOf(id)];
        if (at == 255)
            return -1;
        int found = -1;
        for (; at < kEntries; ++at) {
            if (entries[at].id == id)
                found = at;
            if (at + 1 >= kEntries || !(entries[at + 1].flags & kSameHash))
                break;
        }
        return found;
    }
};

// Built on the first call and constant afterwards, so all filters share one table.
const Lookup& lookup() {
    static const Lookup table;
    return table;
}

// Lower-case digits give -1 too, which makes a hex checksum fail.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads four body bytes, lowest first, from behind the 5 header bytes: 10 27 00 00 (hex) is 10000.
// The caller must have checked that the body holds them.
std::int32_t timeAt(const RVFMessage& m) {
    const auto* b = reinterpret_cast<const unsigned char*>(m.data + 5);
    return static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                     std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
}

}  // namespace

// The zeroed handler array sends every identifier to client slot 0 and function slot 0. Those
// slots must be filled before setHandlers(), which then finds the built-in client in slot 0
// instead of adding it again.
RvsMsgFilter::RvsMsgFilter(int maxMsgLen)
    : _maxMsgLen(maxMsgLen),
      _notify(&gEmptyNotify),
      _handlers(new unsigned char[kEntries][2]()),
      _unknown(&gEmptyUnknown) {
    lookup();
    _clients[0] = &_builtIn;
    _functions[0] = &Client::h_foo;
    _builtIn.setHandlers();
}

// Only the handler array is owned. Clients, notify and unknown objects are kept as plain pointers
// and must outlive their use here.
RvsMsgFilter::~RvsMsgFilter() {
    delete[] _handlers;
}

// kSameHash is masked out because it belongs to the lookup, not to the checksum rule: "rA" gives
// 9, kChecksum with kCrc16.
int RvsMsgFilter::flagsOf(unsigned short id) {
    const int at = lookup().find(id);
    return at < 0 ? -1 : (lookup().entries[at].flags & ~kSameHash);
}

void RvsMsgFilter::Client::setHandlers() {
    setHandler(idOf("~~"), &h_start);
    setHandler(idOf("::"), &h_end);
    setHandler(idOf("||"), &h_endNoTime);
}

// A body of 5 is four time bytes and one checksum byte. Any other length is still accepted but
// starts no epoch.
bool RvsMsgFilter::Client::h_start(RvsMsgClient* c, const RVFMessage& m) {
    if (m.length == 5)
        static_cast<Client*>(c)->_filter.startOfEpoch_(timeAt(m));
    return true;
}

bool RvsMsgFilter::Client::h_end(RvsMsgClient* c, const RVFMessage& m) {
    if (m.length > 4)
        static_cast<Client*>(c)->_filter.endOfEpoch_(timeAt(m));
    return true;
}

// This message carries no time, so clients receive -1.
bool RvsMsgFilter::Client::h_endNoTime(RvsMsgClient* c, const RVFMessage& m) {
    if (m.length > 0)
        static_cast<Client*>(c)->_filter.endOfEpoch_(-1);
    return true;
}

int RvsMsgFilter::addClient_(RvsMsgClient* client) {
    for (int i = 0; i < _nClients; ++i) {
        if (_clients[i] == client)
            return i;
    }
    if (_nClients == kClients)
        return kClients;
    _clients[_nClients] = client;
    return _nClients++;
}

bool RvsMsgFilter::setHandler(unsigned short id, RvsMsgClient* client, Handler fn) {
    const int at = lookup().find(id);
    if (at < 0)
        return false;
    if (!client || !fn) {
        // The pair 0, 0 selects the default client and function.
        _handlers[at][0] = _handlers[at][1] = 0;
        return true;
    }
    const int c = addClient_(client);
    if (c == kClients)
        return false;
    int f = 0;
    // A function already known is reused, so one handler serving many identifiers costs a single
    // slot.
    while (f < _nFunctions && _functions[f] != fn)
        ++f;
    if (f == _nFunctions) {
        if (_nFunctions == kFunctions)
            return false;
        _functions[_nFunctions++] = fn;
    }
    _handlers[at][0] = static_cast<unsigned char>(c);
    _handlers[at][1] = static_cast<unsigned char>(f);
    return true;
}

void RvsMsgFilter::setDefHandler(RvsMsgClient* client, Handler fn) {
    if (!client || !fn) {
        client = &_builtIn;
        fn = &Client::h_foo;
    }
    _clients[0] = client;
    _functions[0] = fn;
}

void RvsMsgFilter::setNotify(RvsMsgNotify* notify) {
    _notify = notify ? notify : &gEmptyNotify;
}

void RvsMsgFilter::setUnknownClient(RvsUnknownMsgClient* client) {
    _unknown = client ? client : &gEmptyUnknown;
}

void RvsMsgFilter::startOfEpoch_(int time) {
    for (int i = 0; i < _nClients; ++i)
        _clients[i]->startOfEpoch(time);
}

void RvsMsgFilter::endOfEpoch_(int time) {
    for (int i = 0; i < _nClients; ++i)
        _clients[i]->endOfEpoch(time);
}

int RvsMsgFilter::announce(const RVFMessage& m) {
    if (m.length <= _maxMsgLen) {
        const int at = lookup().find(static_cast<unsigned>(m.id));
        if (at >= 0) {
            _descriptor = at;
            return Take;
        }
    }
    // Reached by unknown identifiers and by known ones longer than _maxMsgLen; -1 makes message()
    // turn to the unknown client.
    _descriptor = -1;
    if (_unknown != &gEmptyUnknown && _unknown->announce(m))
        return Take;
    // A declined header gets no message() call, so its rejection is reported here.
    if (_notify != &gEmptyNotify)
        _notify->notify(false);
    return NotAHeader;
}

bool RvsMsgFilter::checksumHolds(const RVFMessage& m) const {
    const unsigned flags = lookup().entries[_descriptor].flags;
    if (!(flags & kChecksum))
        return true;
    const bool two = flags & (kHex | kCrc16);
    // Index of the first check byte, and also the number of bytes checked, header included. The
    // length counts the check bytes: with length 5 and one check byte, bytes 0 to 8 are summed and
    // byte 9 is compared.
    const int c = m.length + (two ? 3 : 4);
    if (flags & kCrc16) {
        // The CRC is sent low byte first.
        const unsigned stated =
            static_cast<unsigned char>(m.data[c]) | static_cast<unsigned char>(m.data[c + 1]) << 8;
        return crc16(0, m.data, c) == stated;
    }
    const unsigned sum = TOLK::tolkChecksum(reinterpret_cast<const unsigned char*>(m.data), c);
    if (flags & kHex) {
        const int hi = hexDigit(m.data[c]), lo = hexDigit(m.data[c + 1]);
        return hi >= 0 && lo >= 0 && static_cast<unsigned>(hi * 16 + lo) == sum;
    }
    return static_cast<unsigned char>(m.data[c]) == sum;
}

// Uses whatever entry the last announce() left; without one it returns false.
bool RvsMsgFilter::process(const RVFMessage& m) {
    if (_descriptor < 0)
        return false;
    const unsigned char* entry = _handlers[_descriptor];
    return _functions[entry[1]](_clients[entry[0]], m);
}

bool RvsMsgFilter::message(const RVFMessage& m) {
    bool result;
    if (_descriptor >= 0) {
        // The handler runs only when the checksum holds, and its own false also rejects the
        // message.
        result = checksumHolds(m) && process(m);
    } else {
        result = _unknown != &gEmptyUnknown && _unknown->message(m);
    }
    if (_notify != &gEmptyNotify)
        _notify->notify(result);
    return result;
}

bool RvsMsgFilter::foreign(const char* data, int length, int next) {
    return _unknown != &gEmptyUnknown && _unknown->foreign(data, length, next);
}

// Forgetting the entry keeps a later process() from using that of a dropped message.
void RvsMsgFilter::reset() {
    _descriptor = -1;
    for (int i = 0; i < _nClients; ++i)
        _clients[i]->reset();
    if (_notify != &gEmptyNotify)
        _notify->notifyReset();
    if (_unknown != &gEmptyUnknown)
        _unknown->unknownReset();
}
