#include "correctionsSubsystem/rvf/RVFParser.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char CR = '\r', LF = '\n';

bool isId(unsigned char c) {
    return c >= 0x30 && c <= 0x7E;
}
bool isForeignStart(unsigned char c) {
    return c >= 0x21 && c <= 0x2F;
}
bool isLineEnd(char c) {
    return c == CR || c == LF;
}
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr int kStackDepth = 20;

}  // namespace

RVFDummyClient& RVFDummyClient::instance() {
    static RVFDummyClient dummy;
    return dummy;
}

const RVFParser::StateFn RVFParser::stateTable_[5] = {&RVFParser::sfResync_, &RVFParser::sfExtract_,
                                                      &RVFParser::sfSkip_, &RVFParser::sfNext_,
                                                      &RVFParser::sfForeign_};
const int RVFParser::actionToState_[3] = {Extract, SkipBody, -1};

RVFParser::RVFParser(char* buffer, int size, RVFPClient* client)
    : _maxBody(std::max(size, 6) - 5),
      _minForeign(size < 13 ? std::max(size - 6, 1) : 7),
      _maxForeign(size < 518 ? std::max(size - 6, 1) : 512),
      _buffer(buffer ? buffer : new char[static_cast<unsigned>(std::max(size, 6))]),
      _ownBuffer(buffer == nullptr),
      _client(client ? client : &RVFDummyClient::instance()),
      _stateFn(stateTable_[Resync]) {
    _maxForeign = std::max(_maxForeign, _minForeign);
    data = _buffer;
}

RVFParser::~RVFParser() {
    if (_ownBuffer)
        delete[] _buffer;
}

void RVFParser::setState(int state) {
    _state = state;
    _stateFn = stateTable_[state];
}

void RVFParser::reset() {
    _held = 0;
    setState(Resync);
    if (!dummy())
        _client->reset();
}

void RVFParser::setClient(RVFPClient* client) {
    _client = client ? client : &RVFDummyClient::instance();
    if (!dummy())
        _client->reset();
}

void RVFParser::setForeignBounds(int min, int max) {
    _maxForeign = std::min(max, _maxBody);
    _minForeign = std::min(min, _maxForeign);
}

void RVFParser::process(const void* input, int count) {
    const char* cursor = static_cast<const char*>(input);
    int remaining = count;
    struct Pending {
        const char* cursor;
        int remaining;
    } stack[kStackDepth];
    int depth = 0;
    for (;;) {
        while (remaining > 0) {
            const int result = _stateFn(*this, cursor, remaining);
            if (result >= 0) {
                cursor += result;
                remaining -= result;
                continue;
            }
            const int consumed = -result - 1;
            cursor += consumed;
            remaining -= consumed;
            const int again = _held - 1;
            _held = 0;
            if (again <= 0)
                continue;
            if (remaining > 0) {
                if (depth == kStackDepth)
                    continue;  // too deep: the held bytes are dropped
                stack[depth++] = {cursor, remaining};
            }
            // The re-scan reads the buffer while the states write to its start: the writer never
            // passes the reader.
            cursor = _buffer + 1;
            remaining = again;
        }
        if (depth == 0)
            return;
        --depth;
        cursor = stack[depth].cursor;
        remaining = stack[depth].remaining;
    }
}

bool RVFParser::findId(const char*& cursor, int& count) {
    while (count > 0 && _held < 2) {
        const auto c = static_cast<unsigned char>(*cursor);
        if (isForeignStart(c))
            return true;
        ++cursor;
        --count;
        if (isId(c)) {
            _buffer[_held++] = static_cast<char>(c);
        } else {
            _held = 0;
        }
    }
    return _held >= 2;
}

bool RVFParser::headerFound() {
    id = static_cast<unsigned char>(_buffer[0]) * 256 + static_cast<unsigned char>(_buffer[1]);
    length = hexValue(static_cast<unsigned char>(_buffer[2])) * 256 +
             hexValue(static_cast<unsigned char>(_buffer[3])) * 16 +
             hexValue(static_cast<unsigned char>(_buffer[4]));
    data = _buffer;
    const int action = dummy() ? RVFPClient::NotAHeader : _client->announce(*this);
    int next = action >= 0 && action <= 2 ? actionToState_[action] : -1;
    if (next < 0)
        return false;
    if (next == Extract && length > _maxBody)
        next = SkipBody;
    setState(next);
    return true;
}

int RVFParser::enteredMessage(int consumed) {
    if (length > 0)
        return consumed;
    if (_state == SkipBody) {
        _held = 0;
        setState(Next);
        return consumed;
    }
    if (!dummy() && _client->message(*this)) {
        _held = 0;
        setState(Next);
        return consumed;
    }
    setState(Resync);
    return rescan(consumed);
}

int RVFParser::sfResync_(RVFParser& p, const char* in, int count) {
    for (int i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (isForeignStart(c)) {
            p._buffer[0] = static_cast<char>(c);
            p._held = 1;
            p.setState(Foreign);
            return i + 1;
        }
        if (p._held < 2) {
            if (isId(c)) {
                p._buffer[p._held++] = static_cast<char>(c);
            } else {
                p._held = 0;
            }
            continue;
        }
        if (hexValue(c) >= 0) {
            p._buffer[p._held++] = static_cast<char>(c);
            if (p._held == 5) {
                if (p.headerFound())
                    return p.enteredMessage(i + 1);
                std::memmove(p._buffer, p._buffer + 1, 4);
                p._held = 4;
            }
        } else if (isId(c)) {
            p._buffer[0] = p._buffer[p._held - 1];
            p._buffer[1] = static_cast<char>(c);
            p._held = 2;
        } else {
            p._held = 0;
        }
    }
    return count;
}

int RVFParser::sfExtract_(RVFParser& p, const char* in, int count) {
    const int n = std::min(count, 5 + p.length - p._held);
    std::memmove(p._buffer + p._held, in, static_cast<std::size_t>(n));
    p._held += n;
    if (p._held < 5 + p.length)
        return n;
    p.data = p._buffer;
    if (!p.dummy() && p._client->message(p)) {
        p._held = 0;
        p.setState(Next);
        return n;
    }
    p.setState(Resync);
    return p.rescan(n);
}

int RVFParser::sfSkip_(RVFParser& p, const char*, int count) {
    const int n = std::min(count, 5 + p.length - p._held);
    p._held += n;
    if (p._held == 5 + p.length) {
        p._held = 0;
        p.setState(Next);
    }
    return n;
}

int RVFParser::sfNext_(RVFParser& p, const char* in, int count) {
    for (int i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (isLineEnd(static_cast<char>(c)))
            continue;
        if (isId(c)) {
            p._buffer[0] = static_cast<char>(c);
            p._held = 1;
            p.setState(Resync);
            return i + 1;
        }
        if (isForeignStart(c)) {
            p._buffer[0] = static_cast<char>(c);
            p._held = 1;
            p.setState(Foreign);
            return i + 1;
        }
        p._held = 0;
        p.setState(Resync);
        return i;  // left for the search, which skips it
    }
    return count;
}

int RVFParser::finishLine(int consumed, int next) {
    if (!dummy() && _client->foreign(_buffer, _held, next)) {
        _held = 0;
        setState(Next);
        return consumed;
    }
    setState(Resync);
    return rescan(consumed);
}

// A line is passed on with its line-end bytes: at its LF, or at the first byte after a bare CR,
// so that a CR LF split between two chunks stays with its line.
int RVFParser::sfForeign_(RVFParser& p, const char* in, int count) {
    for (int i = 0; i < count; ++i) {
        const char c = in[i];
        const bool ending = isLineEnd(p._buffer[p._held - 1]);
        if (ending && !isLineEnd(c))
            return p.finishLine(i, static_cast<unsigned char>(c));
        if (!isLineEnd(c)) {
            if (p._held < p._maxForeign) {
                p._buffer[p._held++] = c;
                continue;
            }
            // The longest line held and more comes.
            if (p._held >= p._minForeign && !p.dummy() && p._client->foreign(p._buffer, p._held, -1)) {
                p._held = 0;
                p.setState(Resync);
                return i;
            }
            p.setState(Resync);
            return p.rescan(i);
        }
        if (!ending && p._held < p._minForeign) {
            p.setState(Resync);
            return p.rescan(i);
        }
        if (p._held == p._maxForeign)
            return p.finishLine(i, static_cast<unsigned char>(c));
        p._buffer[p._held++] = c;
        if (c == LF)
            return p.finishLine(i + 1, LF);
    }
    return count;
}
