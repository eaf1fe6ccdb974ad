// Station, antenna and receiver descriptors of RTCM 10403.3: 1005/1006, 1007/1008, 1032, 1033.
#include <cstdio>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

// Reads station positions and the antenna and receiver texts, each into a local record that goes
// to the client with the port number. The decoders share one _reader, and the two read helpers
// advance it, so the order of calls is the order of the fields in the message. Each decoder stores
// the station number in _refId before it calls printHeader, and checks readerOk after the last
// field, so a message that ran short returns 0 and never reaches the client.
double RTCM3_Decoder::readCoordinate() {
    // 38 bits signed in 0.0001 m: a signed high part of 32 bits and 6 low bits.
    const int high = _reader.read_s(32);
    const unsigned low = _reader.read_u(6);
    return high * 0.0064 + low * 0.0001;
}

int RTCM3_Decoder::readText(char* out) {
    const unsigned count = _reader.read_u(8);
    // Every buffer passed in must hold 32 bytes: 31 characters and the terminator. A length of 0
    // gives an empty string.
    if (count >= 32) {
        // Too long for the record: passed over, so the next field is read from its own place.
        for (unsigned i = 0; i < count; ++i) _reader.read_u(8);
        out[0] = '\0';
        return 0;
    }
    for (unsigned i = 0; i < count; ++i) out[i] = static_cast<char>(_reader.read_u(8));
    out[count] = '\0';
    return static_cast<int>(count);
}

int RTCM3_Decoder::decode_AntRefPoint(bool withHeight) {
    startReader();
    REFPOS pos;
    pos.refId = static_cast<std::int16_t>(_reader.read_u(12));
    _refId = pos.refId;
    printHeader();
    const unsigned yearAndSystems = _reader.read_u(8);
    // The upper 6 bits are the year, the lower 2 the GPS and GLONASS indicators, which become flag
    // bits 1 and 0.
    pos.itrfYear = static_cast<std::uint8_t>(yearAndSystems >> 2);
    pos.flags = static_cast<std::uint8_t>(yearAndSystems & 3u);
    double* coordinate[3] = {&pos.x, &pos.y, &pos.z};
    for (int k = 0; k < 3; ++k) {
        const unsigned indicators = _reader.read_u(2);
        // The pair before X holds the Galileo and the reference station indicator, moved to flag
        // bits 2 and 4: a pair of 3 adds 4 + 16 = 20. Bit 3 stays free for the height mark below.
        if (k == 0) pos.flags |= static_cast<std::uint8_t>((indicators >> 1) << 2 | (indicators & 1u) << 4);
        // Gathers all three pairs with that of X on top; from zero, pairs 2, 1 and 0 give binary
        // 100100, or 36.
        pos.indicatorBits = static_cast<std::uint8_t>(pos.indicatorBits << 2 | indicators);
        *coordinate[k] = readCoordinate();
    }
    if (withHeight) {
        pos.height = _reader.read_u(16) * 0.0001;
        pos.flags |= 8;
    }
    if (!readerOk()) {
        return 0;
    }
    if (diagnostics()) {
        std::printf("\n  year=%2d  flags=(GLO:%1d GPS:%1d GAL:%1d VRS:%1d)\n", pos.itrfYear, pos.flags & 1,
                    pos.flags >> 1 & 1, pos.flags >> 2 & 1, pos.flags >> 4 & 1);
        if (withHeight) std::printf("  height=%3.4f\n", pos.height);
        std::printf("  X=%14.4f\n  Y=%14.4f\n  Z=%14.4f\n", pos.x, pos.y, pos.z);
    }
    if (_client != nullptr) {
        _client->updateRefPos(pos, _port);
    }
    return 1;
}

int RTCM3_Decoder::decode_AntDesc(bool withSerial) {
    startReader();
    ANT_DESC desc;
    desc.refId = static_cast<std::int16_t>(_reader.read_u(12));
    _refId = desc.refId;
    printHeader();
    desc.descLength = static_cast<std::uint8_t>(readText(desc.descriptor));
    desc.setupId = static_cast<std::uint8_t>(_reader.read_u(8));
    if (withSerial) {
        desc.serialLength = static_cast<std::uint8_t>(readText(desc.serial));
        desc.hasSerial = 1;
    }
    if (!readerOk()) {
        return 0;
    }
    if (_client != nullptr) {
        _client->updateAntDesc(desc, _port);
    }
    if (diagnostics()) std::printf("\n  ant=%s  setup=%3d  serial=%s\n", desc.descriptor, desc.setupId, desc.serial);
    return 1;
}

int RTCM3_Decoder::decode_RefPhysPos() {
    startReader();
    REFPOS pos;
    pos.refId = static_cast<std::int16_t>(_reader.read_u(12));
    _refId = pos.refId;
    printHeader();
    pos.physRefId = static_cast<std::int16_t>(_reader.read_u(12));
    pos.itrfYear = static_cast<std::uint8_t>(_reader.read_u(6));
    // Unlike in decode_AntRefPoint, the three coordinates follow each other with no indicator bits
    // between them.
    pos.x = readCoordinate();
    pos.y = readCoordinate();
    pos.z = readCoordinate();
    if (!readerOk()) {
        return 0;
    }
    if (_client != nullptr) {
        _client->updatePhysRefPos(pos, _port);
    }
    return 1;
}

int RTCM3_Decoder::decode_RcvAntDesc() {
    startReader();
    ANT_DESC desc;
    const int station = static_cast<int>(_reader.read_u(12));
    desc.refId = static_cast<std::int16_t>(station);
    _refId = desc.refId;
    printHeader();
    desc.descLength = static_cast<std::uint8_t>(readText(desc.descriptor));
    desc.setupId = static_cast<std::uint8_t>(_reader.read_u(8));
    desc.serialLength = static_cast<std::uint8_t>(readText(desc.serial));
    // This message type has a serial field even when it is empty, so the length decides;
    // decode_AntDesc sets the mark by message type instead.
    desc.hasSerial = desc.serialLength != 0 ? 1 : 0;
    char receiver[32];
    char firmware[32];
    char serial[32];
    // All three texts are read before readerOk, so a message cut off in the last one is rejected
    // as a whole. Only the receiver name goes to the client; firmware and serial are just printed.
    readText(receiver);
    readText(firmware);
    readText(serial);
    if (!readerOk()) {
        return 0;
    }
    if (_client != nullptr) {
        _client->updateAntDesc(desc, _port);
        _client->updateRcvDescAndBias(receiver, station, _port);
    }
    if (diagnostics()) {
        std::printf("\n  ant=%s  setup=%3d  serial=%s", desc.descriptor, desc.setupId, desc.serial);
        std::printf("\n  rcv=%s  fmw=%s  serial=%s\n", receiver, firmware, serial);
    }
    return 1;
}
