#include "AdvancedBasicMessage/AlmanacBasicMessages.h"

#include <cmath>

#include "AdvancedBasicMessage/ByteReader.h"

using advanced_message::Reader;
using basic_message_param_funcs::makeParameter;

AlmanacBasicMessageBase::AlmanacBasicMessageBase(const char* name, std::size_t length,
                                                 std::initializer_list<std::pair<const char*, const char*>> fields)
    : m_length(length) {
    setName(name);
    for (const auto& [n, t] : fields) addParameter(makeParameter(n, t, false, -1));
}

void AlmanacBasicMessageBase::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    if (body.size() != m_length && body.size() != m_length + 1) return;
    auto record = decode(body);
    m_signal(record);
}

namespace {
// GPS and QZSS share one layout.
template <class Record>
std::shared_ptr<almanac_data::Almanac> keplerGps(const std::vector<std::uint8_t>& body) {
    auto a = std::make_shared<Record>();
    auto& d = a->_Data;
    Reader r(body);
    d.sv = r.u8();
    d.wna = r.i16();
    d.toa = r.i32();
    d.healthA = r.u8();
    d.healthS = r.u8();
    d.config = r.u8();
    d.af1 = r.f32();
    d.af0 = r.f32();
    d.rootA = r.f32();
    d.ecc = r.f32();
    d.m0 = r.f32();
    d.omega0 = r.f32();
    d.argPer = r.f32();
    d.deli = r.f32();
    d.omegaDot = r.f32();
    return a;
}
}  // namespace

GpsAlmanacBasicMessage::GpsAlmanacBasicMessage()
    : AlmanacBasicMessageBase("rvs/GA", 46,
                              {{"sv", "u1"}, {"wna", "i2"}, {"toa", "i4"}, {"healthA", "u1"}, {"healthS", "u1"},
                               {"config", "u1"}, {"af1", "f4"}, {"af0", "f4"}, {"rootA", "f4"}, {"ecc", "f4"},
                               {"m0", "f4"}, {"omega0", "f4"}, {"argPer", "f4"}, {"deli", "f4"}, {"omegaDot", "f4"}}) {}

std::shared_ptr<almanac_data::Almanac> GpsAlmanacBasicMessage::decode(const std::vector<std::uint8_t>& body) const {
    return keplerGps<almanac_data::GpsAlmanac>(body);
}

QzssAlmanacBasicMessage::QzssAlmanacBasicMessage()
    : AlmanacBasicMessageBase("rvs/QA", 46,
                              {{"Sv", "u1"}, {"wna", "i2"}, {"toa", "i4"}, {"healthA", "u1"}, {"healthS", "u1"},
                               {"config", "u1"}, {"af1", "f4"}, {"af0", "f4"}, {"rootA", "f4"}, {"ecc", "f4"},
                               {"m0", "f4"}, {"omega0", "f4"}, {"argPer", "f4"}, {"deli", "f4"}, {"omegaDot", "f4"}}) {}

std::shared_ptr<almanac_data::Almanac> QzssAlmanacBasicMessage::decode(const std::vector<std::uint8_t>& body) const {
    return keplerGps<almanac_data::QzssAlmanac>(body);
}

GlonassAlmanacBasicMessage::GlonassAlmanacBasicMessage()
    : AlmanacBasicMessageBase("rvs/NA", 45,
                              {{"sn", "u1"}, {"fcn", "i1"}, {"dna", "i2"}, {"tlam", "f4"}, {"health", "u1"},
                               {"tauN", "f4"}, {"tauSys", "f8"}, {"ecc", "f4"}, {"lambda", "f4"}, {"argPer", "f4"},
                               {"delT", "f4"}, {"delTdt", "f4"}, {"deli", "f4"}}) {}

std::shared_ptr<almanac_data::Almanac> GlonassAlmanacBasicMessage::decode(const std::vector<std::uint8_t>& body) const {
    auto a = std::make_shared<almanac_data::GlonassAlmanac>();
    auto& d = a->_Data;
    Reader r(body);
    d.sn = r.u8();
    d.fcn = r.i8();
    d.dna = r.i16();
    d.tlam = r.f32();
    d.health = r.u8();
    const float tauN = r.f32();
    d.tauN = std::isnan(tauN) ? 0.0F : tauN;
    const double tauSys = r.f64();
    d.tauSys = std::isnan(tauSys) ? 0.0 : tauSys;
    d.ecc = r.f32();
    d.lambda = r.f32();
    d.argPer = r.f32();
    d.delT = r.f32();
    d.delTdt = r.f32();
    d.deli = r.f32();
    return a;
}

GalileoAlmanacBasicMessage::GalileoAlmanacBasicMessage()
    : AlmanacBasicMessageBase("rvs/LA", 47,
                              {{"nSvNum", "u1"}, {"fDelRootA", "f4"}, {"fEcc", "f4"}, {"fDeltai", "f4"},
                               {"fOmega0", "f4"}, {"fOmegaDot", "f4"}, {"fArgPer", "f4"}, {"fM0", "f4"},
                               {"fAf0", "f4"}, {"fAf1", "f4"}, {"nHealS", "u1"}, {"lToa", "i4"}, {"nIODa", "u1"},
                               {"nWNa", "u1"}, {"nSignalF1", "u1"}, {"xWNaCnt", "i2"}}) {}

std::shared_ptr<almanac_data::Almanac> GalileoAlmanacBasicMessage::decode(const std::vector<std::uint8_t>& body) const {
    auto a = std::make_shared<almanac_data::GalileoAlmanac>();
    auto& d = a->_Data;
    Reader r(body);
    d.nSvNum = r.u8();
    d.fDelRootA = r.f32();
    d.fEcc = r.f32();
    d.fDeltai = r.f32();
    d.fOmega0 = r.f32();
    d.fOmegaDot = r.f32();
    d.fArgPer = r.f32();
    d.fM0 = r.f32();
    d.fAf0 = r.f32();
    d.fAf1 = r.f32();
    d.nHealS = r.u8();
    d.lToa = r.i32();
    d.nIODa = r.u8();
    d.nWNa = r.u8();
    d.nSignalF1 = r.u8();
    d.xWNaCnt = r.i16();
    return a;
}

BeiDouAlmanacBasicMessage::BeiDouAlmanacBasicMessage()
    : AlmanacBasicMessageBase("rvs/BA", 45,
                              {{"Sv", "u1"}, {"Toa", "i4"}, {"RootA", "f4"}, {"Ecc", "f4"}, {"ArgPer", "f4"},
                               {"M0", "f4"}, {"Omega0", "f4"}, {"OmegaDot", "f4"}, {"Deltai", "f4"}, {"A0", "f4"},
                               {"A1", "f4"}, {"WNa", "u1"}, {"Hea", "i2"}, {"WNaCnt", "u1"}}) {}

std::shared_ptr<almanac_data::Almanac> BeiDouAlmanacBasicMessage::decode(const std::vector<std::uint8_t>& body) const {
    auto a = std::make_shared<almanac_data::BeiDouAlmanac>();
    auto& d = a->_Data;
    Reader r(body);
    d.Sv = r.u8();
    d.Toa = r.i32();
    d.RootA = r.f32();
    d.Ecc = r.f32();
    d.ArgPer = r.f32();
    d.M0 = r.f32();
    d.Omega0 = r.f32();
    d.OmegaDot = r.f32();
    d.Deltai = r.f32();
    d.A0 = r.f32();
    d.A1 = r.f32();
    d.WNa = r.u8();
    d.Hea = r.i16();
    d.WNaCnt = r.u8();
    return a;
}

IrnssAlmanacBasicMessage::IrnssAlmanacBasicMessage()
    : AlmanacBasicMessageBase("rvs/IA", 47,
                              {{"nPRN", "u1"}, {"xWNa", "i2"}, {"lToa", "i4"}, {"fAf0", "f4"}, {"fAf1", "f4"},
                               {"fISC", "f4"}, {"fOmegaDot", "f4"}, {"fOmega0", "f4"}, {"fM0", "f4"}, {"fEcc", "f4"},
                               {"fRootA", "f4"}, {"fArgPer", "f4"}, {"fInc10", "f4"}}) {}

std::shared_ptr<almanac_data::Almanac> IrnssAlmanacBasicMessage::decode(const std::vector<std::uint8_t>& body) const {
    auto a = std::make_shared<almanac_data::IrnssAlmanac>();
    auto& d = a->_Data;
    Reader r(body);
    d.nPRN = r.u8();
    d.xWNa = r.i16();
    d.lToa = r.i32();
    d.fAf0 = r.f32();
    d.fAf1 = r.f32();
    d.fISC = r.f32();
    d.fOmegaDot = r.f32();
    d.fOmega0 = r.f32();
    d.fM0 = r.f32();
    d.fEcc = r.f32();
    d.fRootA = r.f32();
    d.fArgPer = r.f32();
    d.fInc10 = r.f32();
    return a;
}

WaasAlmanacBasicMessage::WaasAlmanacBasicMessage()
    : AlmanacBasicMessageBase("rvs/WA", 38,
                              {{"WAAS_PRN", "u1"}, {"GPS_PRN", "u1"}, {"id", "u1"}, {"healthS", "u1"}, {"tod", "u4"},
                               {"xg", "i4"}, {"yg", "i4"}, {"zg", "i4"}, {"vxg", "f4"}, {"vyg", "f4"}, {"vzg", "f4"},
                               {"tow", "u4"}, {"wn", "u2"}}) {}

std::shared_ptr<almanac_data::Almanac> WaasAlmanacBasicMessage::decode(const std::vector<std::uint8_t>& body) const {
    auto a = std::make_shared<almanac_data::WaasAlmanac>();
    auto& d = a->_Data;
    Reader r(body);
    d.WAAS_PRN = r.u8();
    d.GPS_PRN = r.u8();
    d.id = r.u8();
    d.healthS = r.u8();
    d.tod = r.u32();
    d.xg = r.i32();
    d.yg = r.i32();
    d.zg = r.i32();
    d.vxg = r.f32();
    d.vyg = r.f32();
    d.vzg = r.f32();
    d.tow = r.u32();
    d.wn = r.u16();
    return a;
}
