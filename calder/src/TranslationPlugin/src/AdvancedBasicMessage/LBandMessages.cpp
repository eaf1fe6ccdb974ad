#include "AdvancedBasicMessage/LBandMessages.h"

#include <cstdio>
#include <cstring>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "AdvancedBasicMessage/ByteReader.h"
#include "LbandStatus.h"
#include "constants.h"
#include "logger/log.h"

using advanced_message::addText;

namespace cst = zek::calder::constants;

namespace lband {

namespace {


const char* pick(const std::map<unsigned, const char*>& table, unsigned code) {
    const auto found = table.find(code);
    return found == table.end() ? "" : found->second;
}

}  // namespace

S1Message::S1Message() { setName(cst::lbandMessageNames[0]); }

void S1Message::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    blocks.clear();
    blockCount = 0;
    if (body.empty()) return;
    const std::size_t n = body[0];
    // A body without all of its announced blocks is refused whole.
    if (body.size() < 1 + 14 * n) return;
    advanced_message::Reader r(body, 1);
    for (std::size_t k = 0; k < n; ++k) {
        Block b;
        b.serviceType = r.u8();
        b.reserved = r.u8();
        b.status = r.u32();
        b.solutionMode = r.u16();
        b.stationId = r.u16();
        b.goodMessages = r.u16();
        b.badMessages = r.u16();
        blocks.push_back(b);
    }
    blockCount = static_cast<std::int32_t>(n);
}

void S1Message::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetArray();
    for (std::int32_t k = 0; k < blockCount && static_cast<std::size_t>(k) < blocks.size(); ++k) {
        TValue item;
        getLBandBlockJsonValue(doc, item, blocks[static_cast<std::size_t>(k)]);
        value.PushBack(item, doc.GetAllocator());
    }
}

void S1Message::getLBandBlockJsonValue(TDocument& doc, TValue& value, const Block& b) {
    value.SetObject();
    static const char* const services[] = {"OmniStar HP/XP/G2", "Vantel Live via L-Band", "OmniStar VBS",
                                           "Vantel Live via NTRIP, QZSS CLAS or QZSS MADOCA"};
    if (b.serviceType < 1 || b.serviceType > 4) return;
    const bool omniStar = b.serviceType == 1 || b.serviceType == 3;
    addText(doc, value, "service", services[b.serviceType - 1]);
    if (omniStar) {
        addOmniStarSolutionMode(doc, value, b.solutionMode);
    } else {
        addTerraStarSolutionMode(doc, value, b.solutionMode);
    }
    value.AddMember("goodMessages", TValue(static_cast<unsigned>(b.goodMessages)), doc.GetAllocator());
    value.AddMember("badMessages", TValue(static_cast<unsigned>(b.badMessages)), doc.GetAllocator());
    addStatus(doc, value, b.status,
              b.serviceType == 1 ? cst::omniStarHpStatusNames
              : b.serviceType == 3 ? cst::omniStarVbsStatusNames
                                   : cst::vantelStatusNames);
    if (omniStar) {
        addOmniStarStationId(doc, value, b.stationId);
    } else {
        addTerraStarStationId(doc, value, b.stationId);
    }
}

void S1Message::addStatus(TDocument& doc, TValue& value, std::uint32_t status,
                          const std::map<std::string, std::int32_t>& names) {
    TValue list(rapidjson::kArrayType);
    for (const auto& [name, bit] : names) {
        if ((static_cast<std::uint32_t>(bit) & status) != 0) {
            list.PushBack(TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), doc.GetAllocator()),
                          doc.GetAllocator());
        }
    }
    value.AddMember("status", list, doc.GetAllocator());
}

void S1Message::addOmniStarSolutionMode(TDocument& doc, TValue& value, std::uint16_t code) {
    static const std::map<unsigned, const char*> table{{60, "VBS"},     {61, "HP"},      {62, "XP"},
                                                       {63, "HP + XP"}, {64, "HP + G2"}, {65, "G2"},
                                                       {66, "Multiple Source"}, {67, "L1 Only"}};
    addText(doc, value, "solutionMode", pick(table, code));
}

void S1Message::addTerraStarSolutionMode(TDocument& doc, TValue& value, std::uint16_t code) {
    static const std::map<unsigned, const char*> table{
        {62, "GPS"},
        {63, "GPS fixed"},
        {64, "GPS fixed, GLONASS"},
        {65, "GPS, GLONASS"},
        {66, "GPS fixed, Galileo fixed, GLONASS"},
        {67, "GPS, Galileo, GLONASS"},
        {68, "GLONASS"},
        {69, "Full Wave"},
        {70, "GPS, GLONASS, BeiDou"},
        {71, "GPS fixed, BeiDou fixed, GLONASS"},
        {72, "GPS fixed, Galileo fixed, BeiDou fixed, GLONASS"}};
    addText(doc, value, "solutionMode", pick(table, code));
}

void S1Message::addOmniStarStationId(TDocument& doc, TValue& value, std::uint16_t code) {
    static const std::map<unsigned, const char*> table{
        {102, "VBS"},          {1000, "HP"},          {1001, "HP_XP_ORBITS"},       {1002, "HP_G2_ORBITS"},
        {1003, "MS_GPS"},      {1004, "MS_GPS_GLONASS"}, {1005, "MS_GLONASS"},      {1008, "XP_GPS"},
        {1012, "G2_GPS"},      {1013, "G2_GPS_GLONASS"}, {1014, "G2_GLONASS"},      {1016, "HP_XP_GPS"},
        {1017, "L1_GPS"},      {1018, "L1_GPS_GLONASS"}, {1019, "L1_GLONASS"},      {1020, "HP_G2_GPS"},
        {1021, "HP_G2_GPS_GLONASS"}, {1022, "HP_G2_GLONASS"}, {1023, "HP_G2_GLONASS_NO_COMMON_CLOCK"}};
    addText(doc, value, "stationId", pick(table, code));
}

void S1Message::addTerraStarStationId(TDocument& doc, TValue& value, std::uint16_t code) {
    static const std::map<unsigned, const char*> table{{1008, "GPS"},         {1013, "GPS_GLONASS"}, {1014, "GLONASS"},
                                                       {1015, "GPS_GLN_GAL"}, {1016, "GPS_GAL"},     {1017, "GPS_BDS"},
                                                       {1018, "FULL_WAVE"},   {1019, "GPS_GLN_BDS"}};
    addText(doc, value, "stationId", pick(table, code));
}

S2Message::S2Message() { setName(cst::lbandMessageNames[1]); }

void S2Message::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    blocks.clear();
    blockCount = body.empty() ? 0 : body[0];
    if (blockCount == 0) return;
    const std::size_t n = body.size();
    std::size_t p = 1;
    for (std::int32_t k = 0; k < blockCount; ++k) {
        if (n - p < 9) {
            blockCount = 0;
            return;
        }
        Block b;
        advanced_message::Reader r(body, p);
        b.serviceType = r.u8();
        b.reserved = r.u8();
        b.flags = r.u16();
        b.expirationSeconds = r.u32();
        const std::size_t l1 = body[p + 8];
        if (n - p - 9 < l1 + 1) {
            blockCount = 0;
            return;
        }
        b.subscriptionId.assign(body.begin() + static_cast<long>(p + 9), body.begin() + static_cast<long>(p + 9 + l1));
        const std::size_t l2 = body[p + 9 + l1];
        if (n - p - 10 - l1 < l2) {
            blockCount = 0;
            return;
        }
        const std::size_t v = p + 10 + l1;
        b.engineVersion.assign(body.begin() + static_cast<long>(v), body.begin() + static_cast<long>(v + l2));
        blocks.push_back(std::move(b));
        p = v + l2;
    }
}

void S2Message::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetArray();
    for (std::int32_t k = 0; k < blockCount && static_cast<std::size_t>(k) < blocks.size(); ++k) {
        TValue item;
        getLBandBlockJsonValue(doc, item, blocks[static_cast<std::size_t>(k)]);
        value.PushBack(item, doc.GetAllocator());
    }
}

void S2Message::getLBandBlockJsonValue(TDocument& doc, TValue& value, const Block& b) {
    value.SetObject();
    const auto type = static_cast<char>(b.serviceType);
    const auto flags = static_cast<std::int16_t>(b.flags);
    addService(doc, value, type, flags);
    addPositionModes(doc, value, type, flags);
    addSatelliteSystems(doc, value, flags);
    addExpirationDate(doc, value, b.flags, b.expirationSeconds);
    addSubscriptionId(doc, value, b.subscriptionId);
    addEngineVersion(doc, value, b.engineVersion);
}

void S2Message::addService(TDocument& doc, TValue& value, char serviceType, std::int16_t flags) {
    const char* text = nullptr;
    switch (serviceType) {
    case 1: text = "OmniStar HP/XP/G2"; break;
    case 2: text = "Vantel Live via L-Band"; break;
    case 3: text = "OmniStar VBS"; break;
    default: zek::log::warn(ZEK_LOG_LOC, "Unsupported S2 block type: {}", serviceType); break;
    }
    static const std::pair<unsigned, const char*> plans[] = {
        {0x0010, "Ambrel"},  {0x0020, "Nivorel2"}, {0x0040, "Nivorel Pro"},            {0x0080, "Halvane Pro"},
        {0x1000, "Halvane"}, {0x2000, "Nivorel"},  {0x4000, "Subscription is disabled"}, {0x8000, "Subscription is timed"}};
    const auto bits = static_cast<std::uint16_t>(flags);
    for (const auto& [mask, plan] : plans) {
        if ((bits & mask) != 0) {
            text = plan;
            break;
        }
    }
    TValue v;
    if (text) v.SetString(rapidjson::StringRef(text));
    value.AddMember("service", v, doc.GetAllocator());
}

void S2Message::addPositionModes(TDocument& doc, TValue& value, char serviceType, std::int16_t flags) {
    static const char* const omniStar[] = {"OmniStar XP", "OmniStar HP", "OmniStar G2", nullptr};
    static const char* const vantel[] = {"PPP float", "PPP fixed", "PPP float for GPS and GLONASS", "PPP variable"};
    TValue list(rapidjson::kArrayType);
    const char* const* row = serviceType == 1 || serviceType == 3 ? omniStar : serviceType == 2 ? vantel : nullptr;
    if (!row) {
        zek::log::warn(ZEK_LOG_LOC, "Unsupported S2 block type: {}", serviceType);
    } else {
        for (int bit = 0; bit < 4; ++bit) {
            if ((static_cast<std::uint16_t>(flags) >> bit & 1U) != 0 && row[bit]) {
                list.PushBack(TValue(rapidjson::StringRef(row[bit])), doc.GetAllocator());
            }
        }
    }
    value.AddMember("positionModes", list, doc.GetAllocator());
}

void S2Message::addSatelliteSystems(TDocument& doc, TValue& value, std::int16_t flags) {
    static const char* const systems[] = {"GPS", "GLONASS", "Galileo", "BeiDou"};
    TValue list(rapidjson::kArrayType);
    for (int bit = 0; bit < 4; ++bit) {
        if ((static_cast<std::uint16_t>(flags) >> (8 + bit) & 1U) != 0) {
            list.PushBack(TValue(rapidjson::StringRef(systems[bit])), doc.GetAllocator());
        }
    }
    value.AddMember("satelliteSystems", list, doc.GetAllocator());
}

void S2Message::addExpirationDate(TDocument& doc, TValue& value, std::uint16_t flags, std::uint32_t seconds) {
    namespace pt = boost::posix_time;
    const pt::ptime base = (flags & 0x8000U) != 0
                               ? pt::second_clock::universal_time()
                               : pt::ptime(boost::gregorian::date(2000, 1, 1), pt::time_duration(0, 0, 0));
    const std::string text = pt::to_simple_string(base + pt::seconds(static_cast<long>(seconds)));
    addText(doc, value, "expirationDate", text);
}

void S2Message::addSubscriptionId(TDocument& doc, TValue& value, const std::string& text) {
    addText(doc, value, "subscriptionId", text);
}

void S2Message::addEngineVersion(TDocument& doc, TValue& value, const std::string& text) {
    addText(doc, value, "engineVersion", text);
}

LBMessage::LBMessage() {
    setName(cst::lbandMessageNames[2]);
    static const char* const types[] = {"u4", "u2", "u2", "u2", "u4", "u2", "u2", "u2", "u2", "u1", "u1", "u1"};
    for (std::size_t i = 0; i < cst::lbandTrackingParameterNames.size(); ++i) {
        addParameter(basic_message_param_funcs::makeParameter(cst::lbandTrackingParameterNames[i], types[i], false, -1));
    }
}

void LBMessage::getRapidJsonValue(TDocument& doc, TValue& value) {
    if (!value.IsObject()) value.SetObject();
    auto& a = doc.GetAllocator();
    for (const auto& param : m_parameters) {
        auto p = std::static_pointer_cast<BasicMessageParam>(param);
        const std::string& name = p->name();
        const auto& last = p->lastValue();
        const unsigned u16 = last.size() == 2 ? advanced_message::u16(last.data()) : 0U;
        char buf[32];
        const auto add = [&](const char* text) {
            value.AddMember(TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), a),
                            TValue(text, static_cast<rapidjson::SizeType>(std::strlen(text)), a), a);
        };
        if (name == "service_enum") {
            if (last.empty()) continue;
            add(cst::lbandTrackingServiceTexts[last[0] < 3 ? last[0] : 3]);
        } else if (name == "sat_sid" || name == "sat_scrv" || name == "rcv_sid") {
            std::snprintf(buf, sizeof buf, "%X", u16);
            add(buf);
        } else if (name == "sq" || name == "snr") {
            std::snprintf(buf, sizeof buf, "%.2f", u16 / 100.0);
            add(buf);
        } else if (name == "msg_age") {
            std::snprintf(buf, sizeof buf, "%.1f", u16 / 10.0);
            add(buf);
        } else if (name == "lock") {
            add(last.size() == 1 && last[0] != 0 ? "On" : "Off");
        } else {
            p->getRapidJsonValue(doc, value, -1);
        }
    }
}

}  // namespace lband
