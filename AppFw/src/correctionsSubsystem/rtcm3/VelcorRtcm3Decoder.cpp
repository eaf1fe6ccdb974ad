#include "correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.h"

#include "util/CivilTime.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <vector>

#include <Poco/AutoPtr.h>
#include <fmt/format.h>

#include "correctionsSubsystem/rtcm3/CoordinateTransformationMsg.h"
#include "correctionsSubsystem/rtcm3/VelcorCentre.h"
#include "ephemeris/Crc24q.h"
#include "notification/MsgNotification.h"
#include "zekMessages/ZekFrame.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace {

constexpr int kText = 100;
constexpr int kSentry = 112;
constexpr int kWd = 120;
constexpr std::uint32_t kSaType = 231;
constexpr std::uint32_t kWdType = 272;
constexpr std::uint32_t kCtType = 168;

// One field in reading order; `high` > 0 splits a field wider than 32 bits into its top `high` bits
// (name ending 1) and the low 32 bits (name ending 2). SRC/TRG are names, GRID the 16 residuals.
struct FieldSpec {
    const char* name;
    int width;
    bool isSigned;
    int high;
};

const std::vector<FieldSpec>& readingOrder(int number) {
    static const std::vector<FieldSpec> head1021 = {
        {"SRC", 0, false, 0}, {"TRG", 0, false, 0}, {"SysIdNmb", 8, false, 0}, {"InvolvTransMes", 10, false, 0},
        {"PlateNmb", 5, false, 0}, {"CompInd", 4, false, 0}, {"HeigInd", 2, false, 0}, {"Fi_v", 19, true, 0},
        {"Lmbd_v", 20, true, 0}, {"Delt_Fi_v", 14, false, 0}, {"Delt_Lmbd_v", 14, false, 0}, {"dX", 23, true, 0},
        {"dY", 23, true, 0}, {"dZ", 23, true, 0}, {"R1", 32, true, 0}, {"R2", 32, true, 0}, {"R3", 32, true, 0},
        {"dS", 25, true, 0}};
    static const std::vector<FieldSpec> tail = {{"add_a_s", 24, true, 0}, {"add_b_s", 25, true, 0},
                                                {"add_a_t", 24, true, 0}, {"add_b_t", 25, true, 0},
                                                {"Hrz7PQualInd", 3, false, 0}, {"Vrt7PQualInd", 3, false, 0}};
    static const std::vector<FieldSpec> m1021 = [] {
        auto v = head1021;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    }();
    static const std::vector<FieldSpec> m1022 = [] {
        auto v = head1021;
        for (const char* n : {"X_p", "Y_p", "Z_p"}) v.push_back({n, 35, true, 3});
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    }();
    static const std::vector<FieldSpec> m1023 = {
        {"SysIdNmb", 8, false, 0}, {"HrzntlShiftInd", 1, false, 0}, {"VrtclShiftInd", 1, false, 0},
        {"Fi_0", 21, true, 0}, {"Lmbd_0", 22, true, 0}, {"DeltFi", 12, false, 0}, {"DeltLmbd", 12, false, 0},
        {"MeanDeltFi", 8, true, 0}, {"MeanDeltLmbd", 8, true, 0}, {"MeanDeltH", 15, true, 0}, {"GRID", 9, true, 0},
        {"HrzIntrpMthdInd", 2, false, 0}, {"VrtIntrpMthdInd", 2, false, 0}, {"HrzGrdQualInd", 3, false, 0},
        {"VrtGridQualInd", 3, false, 0}, {"MdfJulianDate", 16, false, 0}};
    static const std::vector<FieldSpec> m1024 = {
        {"SysIdNmb", 8, false, 0}, {"HrzntlShiftInd", 1, false, 0}, {"VrtclShiftInd", 1, false, 0},
        {"N_0", 25, true, 0}, {"E_0", 26, false, 0}, {"Delt_N", 12, false, 0}, {"Delt_E", 12, false, 0},
        {"MeanDelt_N", 10, true, 0}, {"MeanDelt_E", 10, true, 0}, {"MeanDelt_h", 15, true, 0}, {"GRID", 9, true, 0},
        {"HrzIntrpMthdInd", 2, false, 0}, {"VrtIntrpMthdInd", 2, false, 0}, {"HrzGrdQualInd", 3, false, 0},
        {"VrtGridQualInd", 3, false, 0}, {"MdfJulianDate", 16, false, 0}};
    static const std::vector<FieldSpec> m1025 = {{"SysIdNmb", 8, false, 0}, {"Projection", 6, false, 0},
                                                 {"LaNO", 34, true, 2},     {"LoNO", 35, true, 3},
                                                 {"add_SNO", 30, false, 0}, {"FE", 36, false, 4},
                                                 {"FN", 35, true, 3}};
    static const std::vector<FieldSpec> m1026 = {
        {"SysIdNmb", 8, false, 0}, {"Projection", 6, false, 0}, {"LaFO", 34, true, 2}, {"LoFO", 35, true, 3},
        {"LaSP1", 34, true, 2},    {"LaSP2", 34, true, 2},      {"EFO", 36, false, 4}, {"NFO", 35, true, 3}};
    static const std::vector<FieldSpec> m1027 = {
        {"SysIdNmb", 8, false, 0}, {"Projection", 6, false, 0}, {"Rectif_Flg", 1, false, 0},
        {"LaPC", 34, true, 2},     {"LoPC", 35, true, 3},       {"AzIL", 35, false, 3},
        {"Diff_ARSG", 26, true, 0}, {"Add_SIL", 30, false, 0},  {"EPC", 36, false, 4},
        {"NPC", 35, true, 3}};
    static const std::vector<FieldSpec> none;
    switch (number) {
        case 1021: return m1021;
        case 1022: return m1022;
        case 1023: return m1023;
        case 1024: return m1024;
        case 1025: return m1025;
        case 1026: return m1026;
        case 1027: return m1027;
        default: return none;
    }
}

Poco::Timestamp wholeSecondNow() {
    Poco::Timestamp now;
    return Poco::Timestamp(now.epochMicroseconds() / 1000000 * 1000000);
}

void postOn(const std::shared_ptr<zek::NotificationCenter>& centre, std::string text, std::uint32_t type,
            Poco::Timestamp stamp) {
    if (!centre) {
        return;
    }
    if (type == kCtType) {
        centre->postNotification(Poco::AutoPtr<Poco::Notification>(new ZekNotification<kCtType>(std::move(text), stamp)));
    } else if (type == kSaType) {
        centre->postNotification(Poco::AutoPtr<Poco::Notification>(new ZekNotification<kSaType>(std::move(text), stamp)));
    } else {
        centre->postNotification(Poco::AutoPtr<Poco::Notification>(new ZekNotification<kWdType>(std::move(text), stamp)));
    }
}

void appendLe(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// A frame is whole when its length field matches its size and its CRC-24Q is right.
bool frameIsWhole(std::string_view frame) {
    if (frame.size() < 6 || static_cast<unsigned char>(frame[0]) != 0xD3) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(frame.data());
    const std::size_t length = static_cast<std::size_t>((b[1] & 3) << 8 | b[2]);
    if (length + 6 != frame.size()) return false;
    const unsigned crc = crc24q(0, frame.data(), static_cast<unsigned>(length + 3) * 8);
    const std::size_t n = frame.size();
    return crc == (static_cast<unsigned>(b[n - 3]) << 16 | static_cast<unsigned>(b[n - 2]) << 8 | b[n - 1]);
}

}  // namespace

VelcorRtcm3Decoder::VelcorRtcm3Decoder(Poco::Logger& logger)
    : _logger(logger), _centre(receiverCentre()), _words(new int[1029 / 4 + 2]) {}

bool VelcorRtcm3Decoder::openFrame(std::string_view frame, HEADER& header, int& messageNumber) {
    if (!frameIsWhole(frame) || frame.size() > 1029) {
        return false;
    }
    _wordCount = static_cast<int>(frame.size() / 4 + 1);
    for (int w = 0; w < _wordCount; ++w) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const std::size_t i = static_cast<std::size_t>(4 * w + k);
            v = v << 8 | (i < frame.size() ? static_cast<unsigned char>(frame[i]) : 0u);
        }
        _words[w] = static_cast<int>(v);
    }
    // Bounded by the end of the payload.
    _reader.init(_words.get(), 14, static_cast<std::int64_t>(frame.size() - 3) * 8);
    header.length = static_cast<std::int16_t>(_reader.read_u(10));
    messageNumber = static_cast<int>(_reader.read_u(12));
    return true;
}

bool VelcorRtcm3Decoder::decode(std::string_view frame) {
    HEADER header;
    int number = 0;
    if (!openFrame(frame, header, number)) {
        return false;
    }
    if (number >= 1021 && number <= 1027) {
        decodeTransformation(number, header, _reader);
        return true;
    }
    header.refStationId = static_cast<std::int16_t>(_reader.read_u(12));
    if (number == 1033) {
        decode_RcvAntDesc(header, _reader);
        return true;
    }
    return false;
}

bool VelcorRtcm3Decoder::decodeVelcor(std::string_view frame) {
    HEADER header;
    int number = 0;
    if (!openFrame(frame, header, number)) {
        return false;
    }
    header.refStationId = static_cast<std::int16_t>(_reader.read_u(12));
    const unsigned low = _reader.read_u(8);
    const int subtype = static_cast<int>(low + 256 * _reader.read_u(8));
    if (_reader.error) {
        return false;
    }
    if (_logger.information()) {
        _logger.information(fmt::format("\nDec rtcm\nxLength {}\nxRefId {}\nmsgId {}\n", header.length,
                                        header.refStationId, subtype));
    }
    switch (subtype) {
        case kText:
            decodeVelcorText(header, _reader);
            return true;
        case kSentry:
            decodeVelcorSentry(header, _reader);
            return true;
        case kWd:
            if (_logger.trace()) {
                _logger.trace("VelcorRtcm3Decoder::decodeVelcor() - found 4091 subtype 120");
            }
            rtcm_parser::Rtcm4091wPublisher().publishMessage(frame);
            return false;
        default:
            return false;
    }
}

void VelcorRtcm3Decoder::decodeVelcorSentry(const HEADER& header, BitReader& r) {
    SENTRY s;
    s.refStationId = header.refStationId;
    s.lEpochTime = r.read_u(27);
    s.uAlertStatus = static_cast<std::uint8_t>(r.read_u(4));
    s.lRx = r.read_s(24);
    s.lRy = r.read_s(24);
    s.lRz = r.read_s(24);
    s.uPosRms3D = static_cast<std::uint16_t>(r.read_u(10));
    if (header.length > 20) s.uAlertCounterJm = static_cast<std::uint16_t>(r.read_u(14));
    if (header.length > 22) s.uAlertCounterMv = static_cast<std::uint16_t>(r.read_u(14));
    if (r.error) {
        return;
    }
    if (_logger.information()) {
        _logger.information(fmt::format(
            "Sentry data Message 4091a\nlEpochTime  {}\nuAlertStatus  {}\nlRx  {}\nlRy  {}\nlRz  {}\nuPosRms3D  {}\n"
            "uAlertCounterJm  {}\nuAlertCounterMv  {}\n",
            s.lEpochTime, s.uAlertStatus, s.lRx, s.lRy, s.lRz, s.uPosRms3D, s.uAlertCounterJm, s.uAlertCounterMv));
    }
    std::string msg = "SA01A";
    appendLe(msg, s.lEpochTime, 4);
    appendLe(msg, static_cast<std::uint16_t>(s.refStationId), 2);
    appendLe(msg, s.uAlertStatus, 1);
    appendLe(msg, static_cast<std::uint32_t>(s.lRx), 4);
    appendLe(msg, static_cast<std::uint32_t>(s.lRy), 4);
    appendLe(msg, static_cast<std::uint32_t>(s.lRz), 4);
    appendLe(msg, s.uPosRms3D, 2);
    appendLe(msg, s.uAlertCounterJm, 2);
    appendLe(msg, s.uAlertCounterMv, 2);
    msg.push_back(static_cast<char>(TOLK::tolkChecksum(msg)));
    msg.push_back('\n');
    _lastSentry = msg;
    postOn(_centre, std::move(msg), kSaType, wholeSecondNow());
}

void VelcorRtcm3Decoder::decodeVelcorText(const HEADER& header, BitReader& r) {
    const unsigned count = r.read_u(8);
    std::string body;
    if (count == 0) {
        body = ",TEXT,0,@";
    } else {
        std::string text = "\"";
        for (unsigned i = 0; i < std::min(count, 90u); ++i) {
            text.push_back(static_cast<char>(r.read_u(8)));
        }
        text.push_back('"');
        if (r.error) {
            return;
        }
        body = fmt::format(",TEXT,{:0>1},{}{},@", _antennaText.empty() ? 1 : 2, _antennaText,
                           create_TX_msg(text, 'N', header.refStationId));
    }
    std::string msg = fmt::format("TX{:03X}", (body.size() + 2) & 0xFFF) + body;
    msg += fmt::format("{:02X}\n", TOLK::tolkChecksum(msg));
    _lastText = std::move(msg);
}

void VelcorRtcm3Decoder::decode_RcvAntDesc(const HEADER& header, BitReader& r) {
    auto readText = [&r]() {
        unsigned n = r.read_u(8);
        if (n > 31) n = 0;
        std::string s;
        for (unsigned i = 0; i < n; ++i) s.push_back(static_cast<char>(r.read_u(8)));
        return s;
    };
    const std::string descriptor = readText();
    const unsigned setup = r.read_u(8);
    const std::string serial = readText();
    if (r.error) {
        return;
    }
    _antennaText =
        create_TX_msg(fmt::format("ANT:{},SET:{},SER:{}", descriptor, setup, serial), 'T', header.refStationId);
}

void VelcorRtcm3Decoder::decodeTransformation(int number, const HEADER&, BitReader& r) {
    CoordinateTransformationDataZekMsg msg(static_cast<std::uint16_t>(number));
    auto readName = [&r]() {
        const unsigned n = r.read_u(5);
        std::string s;
        for (unsigned i = 0; i < n; ++i) s.push_back(static_cast<char>(r.read_u(8)));
        return s;
    };
    for (const FieldSpec& f : readingOrder(number)) {
        const std::string name = f.name;
        if (name == "SRC") {
            msg.sourceName = readName();
        } else if (name == "TRG") {
            msg.targetName = readName();
        } else if (name == "GRID") {
            for (int i = 0; i < 16; ++i) {
                for (const char* part : {"res_a", "res_b", "res_h"}) msg.set(fmt::format("{}{}", part, i), r.read_s(9));
            }
        } else if (f.high > 0) {
            // The AzIL high part is kept unsigned like the field.
            msg.set(name + "1", f.isSigned ? r.read_s(f.high) : r.read_u(f.high));
            msg.set(name + "2", r.read_u(32));
        } else {
            msg.set(name, f.isSigned ? static_cast<std::int64_t>(r.read_s(f.width)) : r.read_u(f.width));
        }
    }
    // A frame shorter than its message's fields is dropped.
    if (r.error) {
        return;
    }
    if (_logger.information()) {
        std::string dump = fmt::format("Projection Message {}\n", number);
        if (number <= 1022) dump += fmt::format("  SrcNm:  {}\n  TrgNm:  {}\n", msg.sourceName, msg.targetName);
        for (const auto& [name, value] : msg.fields) {
            if (name.rfind("AzIL", 0) == 0 || name.rfind("res_b", 0) == 0 || name.rfind("res_h", 0) == 0) {
                continue;
            }
            if (name.rfind("res_a", 0) == 0) {
                const std::string i = name.substr(5);
                dump += fmt::format("  Sigma({:>2}):      {}, {}, {}\n", i, value, msg.get("res_b" + i), msg.get("res_h" + i));
            } else {
                dump += fmt::format("  {}:  {}\n", name, value);
            }
        }
        _logger.information(dump);
    }
    std::string text = msg.build();
    postOn(_centre, std::move(text), kCtType, wholeSecondNow());
}

std::string VelcorRtcm3Decoder::create_TX_msg(std::string_view text, char kind, short id) {
    const std::tm utc = zek::civil::utcFromSeconds(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count());
    return fmt::format("{}{:0>2}/{:0>2},{:0>2}:{:0>2}:{:0>2},{},{},{},{:0>4}{}", "{", utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, text, kind, "M", id, "}");
}

namespace rtcm_parser {

namespace {
std::shared_ptr<zek::NotificationCenter>& sharedCentre() {
    static std::shared_ptr<zek::NotificationCenter> centre;
    return centre;
}
}  // namespace

Rtcm4091wPublisher::Rtcm4091wPublisher() {
    static std::once_flag fetched;
    std::call_once(fetched, [] { sharedCentre() = receiverCentre(); });
}

std::string Rtcm4091wPublisher::buildMessage(const std::string_view& frame) {
    if (frame.size() < 9) return {};
    const std::size_t length = static_cast<unsigned char>(frame[8]);
    // The text must end before the CRC.
    if (length == 0 || 9 + length + 3 > frame.size()) return {};
    TOLK::wdZekMsg msg;
    msg.setBody(std::string(frame.substr(9, length)));
    if (!msg.generateZekMessage()) return {};
    return msg.zekMsg;
}

void Rtcm4091wPublisher::publishMessage(const std::string_view& frame) {
    std::string msg = buildMessage(frame);
    if (!msg.empty()) {
        postOn(sharedCentre(), std::move(msg), kWdType, Poco::Timestamp());
    }
}

}  // namespace rtcm_parser
