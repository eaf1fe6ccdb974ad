#include "bluetoothSubsystem/SdpRecordManager.h"

namespace zek::bluetooth {

namespace sdp {

namespace {
enum Type : std::uint8_t { UINT = 1, UUID = 3, STRING = 4, SEQUENCE = 6 };
}

void Writer::header(std::uint8_t type, std::size_t length) {
    // Variable-length elements carry the shortest length field that holds their length.
    if (length <= 0xFF) {
        _bytes.push_back(static_cast<std::uint8_t>(type << 3 | 5));
        _bytes.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFFFF) {
        _bytes.push_back(static_cast<std::uint8_t>(type << 3 | 6));
        _bytes.push_back(static_cast<std::uint8_t>(length >> 8));
        _bytes.push_back(static_cast<std::uint8_t>(length));
    } else {
        _bytes.push_back(static_cast<std::uint8_t>(type << 3 | 7));
        for (int shift = 24; shift >= 0; shift -= 8) {
            _bytes.push_back(static_cast<std::uint8_t>(length >> shift));
        }
    }
}

Writer& Writer::uint8(std::uint8_t value) {
    _bytes.push_back(UINT << 3 | 0);
    _bytes.push_back(value);
    return *this;
}

Writer& Writer::uint16(std::uint16_t value) {
    _bytes.push_back(UINT << 3 | 1);
    _bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    _bytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

Writer& Writer::uint32(std::uint32_t value) {
    _bytes.push_back(UINT << 3 | 2);
    for (int shift = 24; shift >= 0; shift -= 8) {
        _bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
}

Writer& Writer::uuid16(std::uint16_t value) {
    _bytes.push_back(UUID << 3 | 1);
    _bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    _bytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

Writer& Writer::text(const std::string& value) {
    header(STRING, value.size());
    _bytes.insert(_bytes.end(), value.begin(), value.end());
    return *this;
}

Writer& Writer::sequence(const Writer& contents) {
    header(SEQUENCE, contents._bytes.size());
    _bytes.insert(_bytes.end(), contents._bytes.begin(), contents._bytes.end());
    return *this;
}

Writer& Writer::attribute(std::uint16_t id, const Writer& value) {
    uint16(id);
    _bytes.insert(_bytes.end(), value._bytes.begin(), value._bytes.end());
    return *this;
}

}  // namespace sdp

namespace {

using sdp::Writer;

// Attribute identifiers and UUIDs of the assigned numbers.
constexpr std::uint16_t kServiceRecordHandle = 0x0000;
constexpr std::uint16_t kServiceClassIdList = 0x0001;
constexpr std::uint16_t kProtocolDescriptorList = 0x0004;
constexpr std::uint16_t kBrowseGroupList = 0x0005;
constexpr std::uint16_t kLanguageBaseList = 0x0006;
constexpr std::uint16_t kProfileDescriptorList = 0x0009;
constexpr std::uint16_t kServiceName = 0x0100;
constexpr std::uint16_t kServiceDescription = 0x0101;
constexpr std::uint16_t kSecurityDescription = 0x030A;
constexpr std::uint16_t kNetAccessType = 0x030B;
constexpr std::uint16_t kMaxNetAccessRate = 0x030C;

constexpr std::uint16_t kL2cap = 0x0100;
constexpr std::uint16_t kRfcomm = 0x0003;
constexpr std::uint16_t kBnep = 0x000F;
constexpr std::uint16_t kPublicBrowseRoot = 0x1002;
constexpr std::uint16_t kSerialPort = 0x1101;
constexpr std::uint16_t kNap = 0x1116;
constexpr std::uint16_t kGnss = 0x1135;
constexpr std::uint16_t kGnssServer = 0x1136;

Writer rfcommProtocols(std::uint16_t channel) {
    Writer l2cap;
    l2cap.uuid16(kL2cap);
    Writer rfcomm;
    rfcomm.uuid16(kRfcomm).uint8(static_cast<std::uint8_t>(channel));
    Writer list;
    list.sequence(l2cap).sequence(rfcomm);
    return Writer().sequence(list);
}

Writer single(std::uint16_t uuid) {
    Writer w;
    w.uuid16(uuid);
    return Writer().sequence(w);
}

Writer profile(std::uint16_t uuid, std::uint16_t version) {
    Writer p;
    p.uuid16(uuid).uint16(version);
    Writer list;
    list.sequence(p);
    return Writer().sequence(list);
}

// English, UTF-8, names from attribute 0x0100 on.
Writer languageBase() {
    Writer w;
    w.uint16(0x656E).uint16(0x006A).uint16(0x0100);
    return Writer().sequence(w);
}

Writer value(std::uint32_t v) {
    Writer w;
    w.uint32(v);
    return w;
}

Writer value16(std::uint16_t v) {
    Writer w;
    w.uint16(v);
    return w;
}

Writer textValue(const std::string& v) {
    Writer w;
    w.text(v);
    return w;
}

}  // namespace

SdpRecordManager& SdpRecordManager::instance() {
    static SdpRecordManager manager;
    return manager;
}

const std::vector<std::uint8_t>& SdpRecordManager::store(SERVICE_TYPE type, std::vector<std::uint8_t> record) {
    std::lock_guard<std::mutex> g(mutex);
    auto& slot = records[type];
    slot = std::move(record);
    return slot;
}

const std::vector<std::uint8_t>& SdpRecordManager::createSppSdpRecord(std::uint16_t channel, const std::string& name) {
    Writer attributes;
    attributes.attribute(kServiceRecordHandle, value(recordHandle(SPP)))
        .attribute(kServiceClassIdList, single(kSerialPort))
        .attribute(kProtocolDescriptorList, rfcommProtocols(channel))
        .attribute(kBrowseGroupList, single(kPublicBrowseRoot))
        .attribute(kLanguageBaseList, languageBase())
        .attribute(kProfileDescriptorList, profile(kSerialPort, 0x0102))
        .attribute(kServiceName, textValue(name));
    return store(SPP, Writer().sequence(attributes).bytes());
}

const std::vector<std::uint8_t>& SdpRecordManager::createVelcorGnssSdpRecord(std::uint16_t channel,
                                                                             const std::string& name,
                                                                             bool alsoSerialPort) {
    Writer classes;
    classes.uuid16(kGnssServer);
    if (alsoSerialPort) {
        classes.uuid16(kSerialPort);
    }
    Writer attributes;
    attributes.attribute(kServiceRecordHandle, value(recordHandle(GNSS)))
        .attribute(kServiceClassIdList, Writer().sequence(classes))
        .attribute(kProtocolDescriptorList, rfcommProtocols(channel))
        .attribute(kBrowseGroupList, single(kPublicBrowseRoot))
        .attribute(kLanguageBaseList, languageBase())
        .attribute(kProfileDescriptorList, profile(kGnss, 0x0100))
        .attribute(kServiceName, textValue(name));
    return store(GNSS, Writer().sequence(attributes).bytes());
}

const std::vector<std::uint8_t>& SdpRecordManager::createPanSdpRecord() {
    Writer l2cap;
    l2cap.uuid16(kL2cap).uint16(kBnep);  // BNEP's PSM
    Writer types;
    types.uint16(0x0800).uint16(0x0806);  // IPv4 and ARP
    Writer bnep;
    bnep.uuid16(kBnep).uint16(0x0100).sequence(types);
    Writer list;
    list.sequence(l2cap).sequence(bnep);

    Writer attributes;
    attributes.attribute(kServiceRecordHandle, value(recordHandle(PAN)))
        .attribute(kServiceClassIdList, single(kNap))
        .attribute(kProtocolDescriptorList, Writer().sequence(list))
        .attribute(kBrowseGroupList, single(kPublicBrowseRoot))
        .attribute(kLanguageBaseList, languageBase())
        .attribute(kProfileDescriptorList, profile(kNap, 0x0100))
        .attribute(kServiceName, textValue("Network Access Point"))
        .attribute(kServiceDescription, textValue("Network access to the receiver"))
        .attribute(kSecurityDescription, value16(0x0000))
        .attribute(kNetAccessType, value16(0xFFFE))  // other
        .attribute(kMaxNetAccessRate, value(0));
    return store(PAN, Writer().sequence(attributes).bytes());
}

const std::vector<std::uint8_t>& SdpRecordManager::getSdpRecord(SERVICE_TYPE type) {
    std::lock_guard<std::mutex> g(mutex);
    return records[type];
}

}  // namespace zek::bluetooth
