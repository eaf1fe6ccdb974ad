/*
 * Translates between the three ways a message kind is written: the TYPE value, a prefix with a
 * name such as "nmea" and "GGA", and the numeric id of an SBF block. Two constant arrays hold the
 * facts, and three hash maps are built from them, each on its first use and read-only from then
 * on. The public lookups search one map each and answer a miss with NO_TYPE or a pair of empty
 * views. Going from an SBF id to a name takes two steps by way of TYPE: 12219 gives SBF_MeasEpoch,
 * which gives "sbf" and "MeasEpoch".
 */
#include "notification/NotificationType.h"

#include <unordered_map>

namespace util::notification {
namespace {

// One row of the name table, read in both directions: byName() uses the two strings as the key,
// byType() uses the TYPE. A change to a row therefore changes both what is parsed and what is
// printed.
struct NamedType {
    TYPE type;
    // Needed to tell names apart, since a name alone can be ambiguous: "1" stands under both "cmr"
    // and "rtcm". The views point at string literals, which last as long as the process.
    std::string_view prefix;
    std::string_view name;
};

// Row order does not matter to the lookups as long as each pair and each TYPE stands here once; on
// a repeat the earlier row wins. Letter case separates names, as in "BD" and "Bd" or "CP" and
// "cp", so folding the case of a name before a lookup would mix up different messages. Adding or
// removing a row also means changing the 301 in the static_assert below the table, or the build
// stops.
constexpr NamedType kNamedTypes[] = {
    {NMEA_ZDA, "nmea", "ZDA"},
    {NMEA_DTM, "nmea", "DTM"},
    {NMEA_TFM, "nmea", "TFM"},
    {NMEA_RMC, "nmea", "RMC"},
    {NMEA_GLL, "nmea", "GLL"},
    {NMEA_GGA, "nmea", "GGA"},
    {NMEA_GNS, "nmea", "GNS"},
    {NMEA_LLQ, "nmea", "LLQ"},
    {NMEA_VTG, "nmea", "VTG"},
    {NMEA_HDT, "nmea", "HDT"},
    {NMEA_THS, "nmea", "THS"},
    {NMEA_ROT, "nmea", "ROT"},
    {NMEA_HRP, "nmea", "HRP"},
    {NMEA_AVR, "nmea", "AVR"},
    {NMEA_GSA, "nmea", "GSA"},
    {NMEA_GST, "nmea", "GST"},
    {NMEA_GBS, "nmea", "GBS"},
    {NMEA_GSV, "nmea", "GSV"},
    {NMEA_GGK, "nmea", "GGK"},
    {NMEA_GGQ, "nmea", "GGQ"},
    {NMEA_GFA, "nmea", "GFA"},
    {NMEA_LLK, "nmea", "LLK"},
    {NMEA_GMP, "nmea", "GMP"},
    {NMEA_SNC, "nmea", "SNC"},
    {NMEA_ALM, "nmea", "ALM"},
    {NMEA_TXT, "nmea", "TXT"},
    {NMEA_GRS, "nmea", "GRS"},
    {NMEA_RBD, "nmea", "RBD"},
    {NMEA_RBP, "nmea", "RBP"},
    {NMEA_RBV, "nmea", "RBV"},
    {CMR_0, "cmr", "0"},
    {CMR_1, "cmr", "1"},
    {CMR_2, "cmr", "2"},
    {CMR_10, "cmr", "10"},
    {RTCM_1, "rtcm", "1"},
    {RTCM_3, "rtcm", "3"},
    {RTCM_9, "rtcm", "9"},
    {RTCM_16, "rtcm", "16"},
    {RTCM_17, "rtcm", "17"},
    {RTCM_18, "rtcm", "18"},
    {RTCM_19, "rtcm", "19"},
    {RTCM_20, "rtcm", "20"},
    {RTCM_21, "rtcm", "21"},
    {RTCM_22, "rtcm", "22"},
    {RTCM_23, "rtcm", "23"},
    {RTCM_24, "rtcm", "24"},
    {RTCM_31, "rtcm", "31"},
    {RTCM_32, "rtcm", "32"},
    {RTCM3_1001, "rtcm3", "1001"},
    {RTCM3_1002, "rtcm3", "1002"},
    {RTCM3_1003, "rtcm3", "1003"},
    {RTCM3_1004, "rtcm3", "1004"},
    {RTCM3_1005, "rtcm3", "1005"},
    {RTCM3_1006, "rtcm3", "1006"},
    {RTCM3_1007, "rtcm3", "1007"},
    {RTCM3_1008, "rtcm3", "1008"},
    {RTCM3_1009, "rtcm3", "1009"},
    {RTCM3_1010, "rtcm3", "1010"},
    {RTCM3_1011, "rtcm3", "1011"},
    {RTCM3_1012, "rtcm3", "1012"},
    {RTCM3_1013, "rtcm3", "1013"},
    {RTCM3_1019, "rtcm3", "1019"},
    {RTCM3_1020, "rtcm3", "1020"},
    {RTCM3_1029, "rtcm3", "1029"},
    {RTCM3_1033, "rtcm3", "1033"},
    {RTCM3_1042, "rtcm3", "1042"},
    {RTCM3_1044, "rtcm3", "1044"},
    {RTCM3_1045, "rtcm3", "1045"},
    {RTCM3_1046, "rtcm3", "1046"},
    {RTCM3_1071, "rtcm3", "1071"},
    {RTCM3_1072, "rtcm3", "1072"},
    {RTCM3_1073, "rtcm3", "1073"},
    {RTCM3_1074, "rtcm3", "1074"},
    {RTCM3_1075, "rtcm3", "1075"},
    {RTCM3_1076, "rtcm3", "1076"},
    {RTCM3_1077, "rtcm3", "1077"},
    {RTCM3_1081, "rtcm3", "1081"},
    {RTCM3_1082, "rtcm3", "1082"},
    {RTCM3_1083, "rtcm3", "1083"},
    {RTCM3_1084, "rtcm3", "1084"},
    {RTCM3_1085, "rtcm3", "1085"},
    {RTCM3_1086, "rtcm3", "1086"},
    {RTCM3_1087, "rtcm3", "1087"},
    {RTCM3_1091, "rtcm3", "1091"},
    {RTCM3_1092, "rtcm3", "1092"},
    {RTCM3_1093, "rtcm3", "1093"},
    {RTCM3_1094, "rtcm3", "1094"},
    {RTCM3_1095, "rtcm3", "1095"},
    {RTCM3_1096, "rtcm3", "1096"},
    {RTCM3_1097, "rtcm3", "1097"},
    {RTCM3_1101, "rtcm3", "1101"},
    {RTCM3_1102, "rtcm3", "1102"},
    {RTCM3_1103, "rtcm3", "1103"},
    {RTCM3_1104, "rtcm3", "1104"},
    {RTCM3_1105, "rtcm3", "1105"},
    {RTCM3_1106, "rtcm3", "1106"},
    {RTCM3_1107, "rtcm3", "1107"},
    {RTCM3_1111, "rtcm3", "1111"},
    {RTCM3_1112, "rtcm3", "1112"},
    {RTCM3_1113, "rtcm3", "1113"},
    {RTCM3_1114, "rtcm3", "1114"},
    {RTCM3_1115, "rtcm3", "1115"},
    {RTCM3_1116, "rtcm3", "1116"},
    {RTCM3_1117, "rtcm3", "1117"},
    {RTCM3_1121, "rtcm3", "1121"},
    {RTCM3_1122, "rtcm3", "1122"},
    {RTCM3_1123, "rtcm3", "1123"},
    {RTCM3_1124, "rtcm3", "1124"},
    {RTCM3_1125, "rtcm3", "1125"},
    {RTCM3_1126, "rtcm3", "1126"},
    {RTCM3_1127, "rtcm3", "1127"},
    {RTCM3_1131, "rtcm3", "1131"},
    {RTCM3_1132, "rtcm3", "1132"},
    {RTCM3_1133, "rtcm3", "1133"},
    {RTCM3_1134, "rtcm3", "1134"},
    {RTCM3_1135, "rtcm3", "1135"},
    {RTCM3_1136, "rtcm3", "1136"},
    {RTCM3_1137, "rtcm3", "1137"},
    {RTCM3_1230, "rtcm3", "1230"},
    {RTCM3_4091a, "rtcm3", "4091a"},
    {RTCM3_4091t, "rtcm3", "4091t"},
    {RTCM3_4091w, "rtcm3", "4091w"},
    {RVS_AB, "rvs", "AB"},
    {RVS_AZ, "rvs", "AZ"},
    {RVS_BA, "rvs", "BA"},
    {RVS_BB, "rvs", "BB"},
    {RVS_BD, "rvs", "BD"},
    {RVS_Bd, "rvs", "Bd"},
    {RVS_BE, "rvs", "BE"},
    {RVS_BL, "rvs", "BL"},
    {RVS_BS, "rvs", "BS"},
    {RVS_Bs, "rvs", "Bs"},
    {RVS_C1, "rvs", "C1"},
    {RVS_C2, "rvs", "C2"},
    {RVS_CC, "rvs", "CC"},
    {RVS_CL, "rvs", "CL"},
    {RVS_CP, "rvs", "CP"},
    {RVS_CT, "rvs", "CT"},
    {RVS_DE, "rvs", "DE"},
    {RVS_DL, "rvs", "DL"},
    {RVS_DO, "rvs", "DO"},
    {RVS_DP, "rvs", "DP"},
    {RVS_DT, "rvs", "DT"},
    {RVS_D1, "rvs", "D1"},
    {RVS_D2, "rvs", "D2"},
    {RVS_DC, "rvs", "DC"},
    {RVS_E1, "rvs", "E1"},
    {RVS_E2, "rvs", "E2"},
    {RVS_E3, "rvs", "E3"},
    {RVS_EE, "rvs", "EE"},
    {RVS_EL, "rvs", "EL"},
    {RVS_ET, "rvs", "ET"},
    {RVS_EV, "rvs", "EV"},
    {RVS_FC, "rvs", "FC"},
    {RVS_GA, "rvs", "GA"},
    {RVS_GE, "rvs", "GE"},
    {RVS_GS, "rvs", "GS"},
    {RVS_GT, "rvs", "GT"},
    {RVS_IA, "rvs", "IA"},
    {RVS_IE, "rvs", "IE"},
    {RVS_Is, "rvs", "Is"},
    {RVS_IO, "rvs", "IO"},
    {RVS_RV, "rvs", "RV"},
    {RVS_LA, "rvs", "LA"},
    {RVS_LB, "rvs", "LB"},
    {RVS_LE, "rvs", "LE"},
    {RVS_LS, "rvs", "LS"},
    {RVS_Lh, "rvs", "Lh"},
    {RVS_MF, "rvs", "MF"},
    {RVS_NA, "rvs", "NA"},
    {RVS_NE, "rvs", "NE"},
    {RVS_NN, "rvs", "NN"},
    {RVS_NP, "rvs", "NP"},
    {RVS_NS, "rvs", "NS"},
    {RVS_P1, "rvs", "P1"},
    {RVS_P2, "rvs", "P2"},
    {RVS_PB, "rvs", "PB"},
    {RVS_PC, "rvs", "PC"},
    {RVS_PG, "rvs", "PG"},
    {RVS_PI, "rvs", "PI"},
    {RVS_PM, "rvs", "PM"},
    {RVS_PO, "rvs", "PO"},
    {RVS_PV, "rvs", "PV"},
    {RVS_PW, "rvs", "PW"},
    {RVS_QA, "rvs", "QA"},
    {RVS_QE, "rvs", "QE"},
    {RVS_QS, "rvs", "QS"},
    {RVS_R1, "rvs", "R1"},
    {RVS_R2, "rvs", "R2"},
    {RVS_RC, "rvs", "RC"},
    {RVS_RD, "rvs", "RD"},
    {RVS_RN, "rvs", "RN"},
    {RVS_RP, "rvs", "RP"},
    {RVS_RT, "rvs", "RT"},
    {RVS_S1, "rvs", "S1"},
    {RVS_S2, "rvs", "S2"},
    {RVS_SA, "rvs", "SA"},
    {RVS_SE, "rvs", "SE"},
    {RVS_SD, "rvs", "SD"},
    {RVS_SG, "rvs", "SG"},
    {RVS_SI, "rvs", "SI"},
    {RVS_SP, "rvs", "SP"},
    {RVS_SS, "rvs", "SS"},
    {RVS_ST, "rvs", "ST"},
    {RVS_SV, "rvs", "SV"},
    {RVS_TC, "rvs", "TC"},
    {RVS_TO, "rvs", "TO"},
    {RVS_TT, "rvs", "TT"},
    {RVS_TX, "rvs", "TX"},
    {RVS_UO, "rvs", "UO"},
    {RVS_VE, "rvs", "VE"},
    {RVS_VG, "rvs", "VG"},
    {RVS_WA, "rvs", "WA"},
    {RVS_WE, "rvs", "WE"},
    {RVS_WO, "rvs", "WO"},
    {RVS_WS, "rvs", "WS"},
    {RVS_X1, "rvs", "X1"},
    {RVS_XA, "rvs", "XA"},
    {RVS_XB, "rvs", "XB"},
    {RVS_XS, "rvs", "XS"},
    {RVS_XX, "rvs", "XX"},
    {RVS_cp, "rvs", "cp"},
    {RVS_dt, "rvs", "dt"},
    {RVS_ha, "rvs", "ha"},
    {RVS_p1, "rvs", "p1"},
    {RVS_p2, "rvs", "p2"},
    {RVS_pc, "rvs", "pc"},
    {RVS_r1, "rvs", "r1"},
    {RVS_r2, "rvs", "r2"},
    {RVS_rC, "rvs", "rC"},
    {RVS_rD, "rvs", "rD"},
    {RVS_rM, "rvs", "rM"},
    {RVS_rS, "rvs", "rS"},
    {RVS_rV, "rvs", "rV"},
    {RVS_rX, "rvs", "rX"},
    {RVS_rc, "rvs", "rc"},
    {RVS_wd, "rvs", "wd"},
    {RVS_xx, "rvs", "xx"},
    {RVS_1P, "rvs", "1P"},
    {RVS_1R, "rvs", "1R"},
    {RVS_1p, "rvs", "1p"},
    {RVS_1r, "rvs", "1r"},
    {RVS_2P, "rvs", "2P"},
    {RVS_2R, "rvs", "2R"},
    {RVS_2p, "rvs", "2p"},
    {RVS_2r, "rvs", "2r"},
    {RVS_ND, "rvs", "ND"},
    {RVS_AV, "rvs", "AV"},
    {RVS_EC, "rvs", "EC"},
    {SBF_MeasEpoch, "sbf", "MeasEpoch"},
    {SBF_MeasExtra, "sbf", "MeasExtra"},
    {SBF_Meas3Ranges, "sbf", "Meas3Ranges"},
    {SBF_Meas3CN0HiRes, "sbf", "Meas3CN0HiRes"},
    {SBF_Meas3Doppler, "sbf", "Meas3Doppler"},
    {SBF_Meas3PP, "sbf", "Meas3PP"},
    {SBF_Meas3MP, "sbf", "Meas3MP"},
    {SBF_EndOfMeas, "sbf", "EndOfMeas"},
    {SBF_GPSNav, "sbf", "GPSNav"},
    {SBF_GPSAlm, "sbf", "GPSAlm"},
    {SBF_GPSIon, "sbf", "GPSIon"},
    {SBF_GPSUtc, "sbf", "GPSUtc"},
    {SBF_GLONav, "sbf", "GLONav"},
    {SBF_GLOAlm, "sbf", "GLOAlm"},
    {SBF_GLOTime, "sbf", "GLOTime"},
    {SBF_GALNav, "sbf", "GALNav"},
    {SBF_GALAlm, "sbf", "GALAlm"},
    {SBF_GALIon, "sbf", "GALIon"},
    {SBF_GALUtc, "sbf", "GALUtc"},
    {SBF_BDSNav, "sbf", "BDSNav"},
    {SBF_BDSAlm, "sbf", "BDSAlm"},
    {SBF_BDSIon, "sbf", "BDSIon"},
    {SBF_BDSUtc, "sbf", "BDSUtc"},
    {SBF_QZSNav, "sbf", "QZSNav"},
    {SBF_QZSAlm, "sbf", "QZSAlm"},
    {SBF_GEONav, "sbf", "GEONav"},
    {SBF_GEONetworkTime, "sbf", "GEONetworkTime"},
    {SBF_GEOAlm, "sbf", "GEOAlm"},
    {SBF_PVTCartesian, "sbf", "PVTCartesian"},
    {SBF_PVTGeodetic, "sbf", "PVTGeodetic"},
    {SBF_PosCovCartesian, "sbf", "PosCovCartesian"},
    {SBF_PosCovGeodetic, "sbf", "PosCovGeodetic"},
    {SBF_VelCovCartesian, "sbf", "VelCovCartesian"},
    {SBF_VelCovGeodetic, "sbf", "VelCovGeodetic"},
    {SBF_DOP, "sbf", "DOP"},
    {SBF_BaseVectorCart, "sbf", "BaseVectorCart"},
    {SBF_BaseVectorGeod, "sbf", "BaseVectorGeod"},
    {SBF_AttEuler, "sbf", "AttEuler"},
    {SBF_AttCovEuler, "sbf", "AttCovEuler"},
    {SBF_ReceiverTime, "sbf", "ReceiverTime"},
    {SBF_ExtEvent, "sbf", "ExtEvent"},
    {SBF_DiffCorrIn, "sbf", "DiffCorrIn"},
    {SBF_BaseStation, "sbf", "BaseStation"},
    {SBF_ChannelStatus, "sbf", "ChannelStatus"},
    {SBF_ReceiverStatus, "sbf", "ReceiverStatus"},
    {SBF_InputLink, "sbf", "InputLink"},
    {SBF_QualityInd, "sbf", "QualityInd"},
    {SBF_RFStatus, "sbf", "RFStatus"},
    {SBF_BBSamples, "sbf", "BBSamples"},
    {SBF_GALRawCNAV, "sbf", "GALRawCNAV"},
    {SBF_BDSRawB1C, "sbf", "BDSRawB1C"},
    {SBF_BDSRawB2b, "sbf", "BDSRawB2b"},
};

// BDSIon too, so that a message made of it can ask the module for it.
static_assert(sizeof(kNamedTypes) / sizeof(kNamedTypes[0]) == 301);

// One accepted SBF id and the TYPE it stands for. Several ids may share a TYPE, so the table
// answers from id to TYPE but cannot be turned round: SBF_PVTGeodetic alone is reached from 4007,
// 5904, 12199 and 20391. Each TYPE used in these rows also has a row in kNamedTypes, which is what
// lets a recognised block be named; keep that true when adding an id.
struct SbfEntry {
    // The block number sits in the low 13 bits and the revision above them, so each revision adds
    // 8192: 4007 is revision 0 of its block, 12199 (4007 + 8192) revision 1 and 20391 (4007 +
    // 16384) revision 2.
    SBFID_t id;
    TYPE type;
};

// Revision bits are part of the key: only the revisions listed here are accepted.
constexpr SbfEntry kSbfTypes[] = {
    {4000, SBF_MeasExtra},       {4001, SBF_DOP},
    {4002, SBF_GALNav},          {4003, SBF_GALAlm},
    {4004, SBF_GLONav},          {4005, SBF_GLOAlm},
    {4006, SBF_PVTCartesian},    {4007, SBF_PVTGeodetic},
    {4013, SBF_ChannelStatus},   {4014, SBF_ReceiverStatus},
    {4027, SBF_MeasEpoch},       {4028, SBF_BaseVectorGeod},
    {4030, SBF_GALIon},          {4031, SBF_GALUtc},
    {4036, SBF_GLOTime},         {4040, SBF_BBSamples},
    {4024, SBF_GALRawCNAV},      {4218, SBF_BDSRawB1C},
    {4242, SBF_BDSRawB2b},
    {4043, SBF_BaseVectorCart},  {4081, SBF_BDSNav},
    {4082, SBF_QualityInd},      {4090, SBF_InputLink},
    {4092, SBF_RFStatus},        {4095, SBF_QZSNav},
    {4109, SBF_Meas3Ranges},     {4110, SBF_Meas3CN0HiRes},
    {4111, SBF_Meas3Doppler},    {4112, SBF_Meas3PP},
    {4113, SBF_Meas3MP},         {4116, SBF_QZSAlm},
    {4119, SBF_BDSAlm},          {4120, SBF_BDSIon},
    {4121, SBF_BDSUtc},          {5891, SBF_GPSNav},
    {5892, SBF_GPSAlm},          {5893, SBF_GPSIon},
    {5894, SBF_GPSUtc},          {5896, SBF_GEONav},
    {5897, SBF_GEOAlm},          {5903, SBF_PVTCartesian},
    {5904, SBF_PVTGeodetic},     {5905, SBF_PosCovCartesian},
    {5906, SBF_PosCovGeodetic},  {5907, SBF_VelCovCartesian},
    {5908, SBF_VelCovGeodetic},  {5909, SBF_DOP},
    {5913, SBF_ReceiverStatus},  {5914, SBF_ReceiverTime},
    {5918, SBF_GEONetworkTime},  {5919, SBF_DiffCorrIn},
    {5922, SBF_EndOfMeas},       {5924, SBF_ExtEvent},
    {5938, SBF_AttEuler},        {5939, SBF_AttCovEuler},
    {5949, SBF_BaseStation},     {12192, SBF_MeasExtra},
    {12198, SBF_PVTCartesian},   {12199, SBF_PVTGeodetic},
    {12206, SBF_ReceiverStatus}, {12219, SBF_MeasEpoch},
    {14116, SBF_ExtEvent},       {20384, SBF_MeasExtra},
    {20390, SBF_PVTCartesian},   {20391, SBF_PVTGeodetic},
    {28576, SBF_MeasExtra},
};

using ByName = std::unordered_map<TypeUtils::PrefixName, TYPE, TypeUtils::pair_string_view_hash>;
using ByType = std::unordered_map<std::uint32_t, TypeUtils::PrefixName>;
using BySbfId = std::unordered_map<SBFID_t, TYPE>;

// Map behind the lookup by prefix and name. A static local is initialised once, on the first call,
// even when several threads arrive together, and nothing changes it later, so readers need no
// lock. Because kNamedTypes is a compile-time constant, the map can also be built from the
// initialiser of a global in another source file, whatever order those run in.
const ByName& byName() {
    static const ByName table = [] {
        ByName t;
        // The number of rows is known beforehand, so one reserve spares the rehashing that growing
        // row by row would bring.
        t.reserve(std::size(kNamedTypes));
        // emplace leaves an existing key alone, so a repeated pair would be dropped without an
        // error and keep the TYPE of its first row.
        for (const auto& e : kNamedTypes)
            t.emplace(TypeUtils::PrefixName{e.prefix, e.name}, e.type);
        return t;
    }();
    return table;
}

// The reverse of byName(), made from the same rows, so that a name printed from a TYPE can be
// parsed back to that TYPE. It is keyed by the plain number, to which TYPE converts implicitly, so
// the standard integer hash serves.
const ByType& byType() {
    static const ByType table = [] {
        ByType t;
        t.reserve(std::size(kNamedTypes));
        // Here the TYPE is the key: if two rows shared one, the later name could still be parsed
        // but would never be printed.
        for (const auto& e : kNamedTypes)
            t.emplace(e.type, TypeUtils::PrefixName{e.prefix, e.name});
        return t;
    }();
    return table;
}

// Map behind the lookup by SBF id, built once in the same way as the other two. It is separate
// from them because ids and TYPE values are different numberings, and one must not be searched for
// in the other's map.
const BySbfId& bySbfId() {
    static const BySbfId table = [] {
        BySbfId t;
        t.reserve(std::size(kSbfTypes));
        for (const auto& e : kSbfTypes)
            t.emplace(e.id, e.type);
        return t;
    }();
    return table;
}

// Gives the empty result of toPrefixName an address to point at. A default-constructed string_view
// has a null data(), while a view of length 0 on this array has a non-null one, which matters to
// code that hands data() on to a function taking a pointer.
constexpr const char kEmpty[] = "";

}  // namespace

// Searches for the whole id without masking off the revision, so a block whose layout changed in
// an unlisted revision is not taken for one that is known. For the block 4027, ids 4027 and 12219
// give SBF_MeasEpoch, but revision 2, 20411, gives NO_TYPE.
TYPE TypeUtils::toType(SBFID_t id) noexcept {
    const auto& t = bySbfId();
    auto it = t.find(id);
    // No row carries NO_TYPE, so this value means that the id is not listed.
    return it == t.end() ? NO_TYPE : it->second;
}

// Both parts must match a row: "rtcm3" with "1005" gives RTCM3_1005, while "rtcm" with "1005"
// gives NO_TYPE, because RTCM 2 and RTCM 3 messages have prefixes of their own.
TYPE TypeUtils::toType(const std::string_view& prefix, const std::string_view& name) noexcept {
    const auto& t = byName();
    // The key made here serves this one search and is not kept, so the caller's text need not
    // outlive the call.
    auto it = t.find(PrefixName{prefix, name});
    return it == t.end() ? NO_TYPE : it->second;
}

// Inverse of the lookup by name: NMEA_GGA gives "nmea" and "GGA". A TYPE without a row gives two
// empty views instead of an error, so a caller that builds text from the result has to check for
// them first.
TypeUtils::PrefixName TypeUtils::toPrefixName(TYPE type) noexcept {
    const auto& t = byType();
    auto it = t.find(type);
    if (it == t.end())
        return {std::string_view(kEmpty, 0), std::string_view(kEmpty, 0)};
    // Copied out of a map that is not changed after it is built; the characters themselves stay in
    // the literals of kNamedTypes.
    return it->second;
}

}  // namespace util::notification
