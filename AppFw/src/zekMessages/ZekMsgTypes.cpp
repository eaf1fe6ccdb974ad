#include "zekMessages/ZekMsgTypes.h"

#include <algorithm>
#include <array>

namespace TOLK {

// Constant-initialised, so every record is ready before any dynamic initialisation runs.
const ZekMsgTypes ZekMsgTypes::ZEK_BE{"BE", 12, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_RD{"RD", 6, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_RT{"~~", 5, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_TO{"TO", 9, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_DO{"DO", 5, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_rE{"rE", 10, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_ET{"::", 5, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_EE{"||", 1, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_GT{"GT", 7, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_PV{"PV", 46, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_PO{"PO", 30, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_PG{"PG", 30, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_VG{"VG", 18, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_DP{"DP", 14, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_SP{"SP", 42, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_SV{"SV", 42, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_SG{"SG", 18, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_VE{"VE", 18, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_BL{"BL", 34, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_rV{"rV", 42, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_XS{"XS", 27, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_ha{"ha", 17, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_SA{"SA", 26, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_rP{"rP", 3, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_TT{"TT", 5, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_IO{"IO", 39, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_V1{"V1", 69, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_V2{"V2", 53, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_V3{"V3", 15, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_V5{"V5", 47, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_V6{"V6", 77, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_V7{"V7", 77, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_GA{"GA", 47, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_GE{"GE", 123, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_G2{"G2", 156, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_NA{"NA", 46, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_NE{"NE", 95, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_LA{"LA", 48, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_LE{"LE", 130, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_BA{"BA", 46, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_DE{"DE", 156, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_ED{"ED", 157, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_QA{"QA", 47, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_QE{"QE", 123, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_Q2{"Q2", 156, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_IA{"IA", 48, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_IE{"IE", 120, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_WA{"WA", 39, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_WE{"WE", 71, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_WO{"WO", 31, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_UO{"UO", 24, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_rS{"rS", 4, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_rD{"rD", 18, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_XA{"XA", 10, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_XB{"XB", 10, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_BB{"BB", 19, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_PI{"PI", 3, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_LB{"LB", 42, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_S1{"S1", 24, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_S2{"S2", 45, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_PB{"PB", 89, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_SE{"SE", 6, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_RV{"RV", 85, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_MF{"MF", 9, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_dt{"dt", 49, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_DT{"DT", 86, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_ND{"ND", 50, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_AV{"AV", 5, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_SI{"SI", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_NN{"NN", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_EL{"EL", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_AZ{"AZ", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_RC{"RC", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_rc{"rc", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_CC{"CC", 1, 6};
const ZekMsgTypes ZekMsgTypes::ZEK_cc{"cc", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_R1{"R1", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_r1{"r1", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_1R{"1R", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_1r{"1r", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_C1{"C1", 1, 6};
const ZekMsgTypes ZekMsgTypes::ZEK_c1{"c1", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_R2{"R2", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_r2{"r2", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_2R{"2R", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_2r{"2r", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_C2{"C2", 1, 6};
const ZekMsgTypes ZekMsgTypes::ZEK_c2{"c2", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_R3{"R3", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_3R{"3R", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_C3{"C3", 1, 6};
const ZekMsgTypes ZekMsgTypes::ZEK_PC{"PC", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_pc{"pc", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_CP{"CP", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_cp{"cp", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_P1{"P1", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_p1{"p1", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_1P{"1P", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_1p{"1p", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_P2{"P2", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_p2{"p2", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_2P{"2P", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_2p{"2p", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_P3{"P3", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_3P{"3P", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_DC{"DC", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_D1{"D1", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_D2{"D2", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_D3{"D3", 1, 4};
const ZekMsgTypes ZekMsgTypes::ZEK_EC{"EC", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_CE{"CE", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_E1{"E1", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_1E{"1E", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_E2{"E2", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_2E{"2E", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_E3{"E3", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_3E{"3E", 1, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_TC{"TC", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_FC{"FC", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_F1{"F1", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_F2{"F2", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_F3{"F3", 1, 2};
const ZekMsgTypes ZekMsgTypes::ZEK_SS{"SS", 2, 1};
const ZekMsgTypes ZekMsgTypes::ZEK_ID{"ID", 1, 8};
const ZekMsgTypes ZekMsgTypes::ZEK_FI{"FI", 1, 5};
const ZekMsgTypes ZekMsgTypes::ZEK_BS{"Bs", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_BD{"BD", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_SD{"SD", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_ST{"ST", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_TX{"TX", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_AB{"AB", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_NP{"NP", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_IS{"IS", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_GD{"GD", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_LD{"LD", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_KD{"KD", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_MD{"MD", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_BN{"BN", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_BX{"BX", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_QD{"QD", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_IN{"IN", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_WD{"WD", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_sC{"sC", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_DL{"DL", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_Bd{"Bd", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_RP{"RP", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_RN{"RN", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_EV{"==", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_PM{"PM", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_PW{"PW", 0, 0};
const ZekMsgTypes ZekMsgTypes::ZEK_wd{"wd", 0, 0};

namespace {
constexpr const ZekMsgTypes* kAll[] = {
    &ZekMsgTypes::ZEK_BE, &ZekMsgTypes::ZEK_RD, &ZekMsgTypes::ZEK_RT, &ZekMsgTypes::ZEK_TO,
    &ZekMsgTypes::ZEK_DO, &ZekMsgTypes::ZEK_rE, &ZekMsgTypes::ZEK_ET, &ZekMsgTypes::ZEK_EE,
    &ZekMsgTypes::ZEK_GT, &ZekMsgTypes::ZEK_PV, &ZekMsgTypes::ZEK_PO, &ZekMsgTypes::ZEK_PG,
    &ZekMsgTypes::ZEK_VG, &ZekMsgTypes::ZEK_DP, &ZekMsgTypes::ZEK_SP, &ZekMsgTypes::ZEK_SV,
    &ZekMsgTypes::ZEK_SG, &ZekMsgTypes::ZEK_VE, &ZekMsgTypes::ZEK_BL, &ZekMsgTypes::ZEK_rV,
    &ZekMsgTypes::ZEK_XS, &ZekMsgTypes::ZEK_ha, &ZekMsgTypes::ZEK_SA, &ZekMsgTypes::ZEK_rP,
    &ZekMsgTypes::ZEK_TT, &ZekMsgTypes::ZEK_IO, &ZekMsgTypes::ZEK_V1, &ZekMsgTypes::ZEK_V2,
    &ZekMsgTypes::ZEK_V3, &ZekMsgTypes::ZEK_V5, &ZekMsgTypes::ZEK_V6, &ZekMsgTypes::ZEK_V7,
    &ZekMsgTypes::ZEK_GA, &ZekMsgTypes::ZEK_GE, &ZekMsgTypes::ZEK_G2, &ZekMsgTypes::ZEK_NA,
    &ZekMsgTypes::ZEK_NE, &ZekMsgTypes::ZEK_LA, &ZekMsgTypes::ZEK_LE, &ZekMsgTypes::ZEK_BA,
    &ZekMsgTypes::ZEK_DE, &ZekMsgTypes::ZEK_ED, &ZekMsgTypes::ZEK_QA, &ZekMsgTypes::ZEK_QE,
    &ZekMsgTypes::ZEK_Q2, &ZekMsgTypes::ZEK_IA, &ZekMsgTypes::ZEK_IE, &ZekMsgTypes::ZEK_WA,
    &ZekMsgTypes::ZEK_WE, &ZekMsgTypes::ZEK_WO, &ZekMsgTypes::ZEK_UO, &ZekMsgTypes::ZEK_rS,
    &ZekMsgTypes::ZEK_rD, &ZekMsgTypes::ZEK_XA, &ZekMsgTypes::ZEK_XB, &ZekMsgTypes::ZEK_BB,
    &ZekMsgTypes::ZEK_PI, &ZekMsgTypes::ZEK_LB, &ZekMsgTypes::ZEK_S1, &ZekMsgTypes::ZEK_S2,
    &ZekMsgTypes::ZEK_PB, &ZekMsgTypes::ZEK_SE, &ZekMsgTypes::ZEK_RV, &ZekMsgTypes::ZEK_MF,
    &ZekMsgTypes::ZEK_dt, &ZekMsgTypes::ZEK_DT, &ZekMsgTypes::ZEK_ND, &ZekMsgTypes::ZEK_AV,
    &ZekMsgTypes::ZEK_SI, &ZekMsgTypes::ZEK_NN, &ZekMsgTypes::ZEK_EL, &ZekMsgTypes::ZEK_AZ,
    &ZekMsgTypes::ZEK_RC, &ZekMsgTypes::ZEK_rc, &ZekMsgTypes::ZEK_CC, &ZekMsgTypes::ZEK_cc,
    &ZekMsgTypes::ZEK_R1, &ZekMsgTypes::ZEK_r1, &ZekMsgTypes::ZEK_1R, &ZekMsgTypes::ZEK_1r,
    &ZekMsgTypes::ZEK_C1, &ZekMsgTypes::ZEK_c1, &ZekMsgTypes::ZEK_R2, &ZekMsgTypes::ZEK_r2,
    &ZekMsgTypes::ZEK_2R, &ZekMsgTypes::ZEK_2r, &ZekMsgTypes::ZEK_C2, &ZekMsgTypes::ZEK_c2,
    &ZekMsgTypes::ZEK_R3, &ZekMsgTypes::ZEK_3R, &ZekMsgTypes::ZEK_C3, &ZekMsgTypes::ZEK_PC,
    &ZekMsgTypes::ZEK_pc, &ZekMsgTypes::ZEK_CP, &ZekMsgTypes::ZEK_cp, &ZekMsgTypes::ZEK_P1,
    &ZekMsgTypes::ZEK_p1, &ZekMsgTypes::ZEK_1P, &ZekMsgTypes::ZEK_1p, &ZekMsgTypes::ZEK_P2,
    &ZekMsgTypes::ZEK_p2, &ZekMsgTypes::ZEK_2P, &ZekMsgTypes::ZEK_2p, &ZekMsgTypes::ZEK_P3,
    &ZekMsgTypes::ZEK_3P, &ZekMsgTypes::ZEK_DC, &ZekMsgTypes::ZEK_D1, &ZekMsgTypes::ZEK_D2,
    &ZekMsgTypes::ZEK_D3, &ZekMsgTypes::ZEK_EC, &ZekMsgTypes::ZEK_CE, &ZekMsgTypes::ZEK_E1,
    &ZekMsgTypes::ZEK_1E, &ZekMsgTypes::ZEK_E2, &ZekMsgTypes::ZEK_2E, &ZekMsgTypes::ZEK_E3,
    &ZekMsgTypes::ZEK_3E, &ZekMsgTypes::ZEK_TC, &ZekMsgTypes::ZEK_FC, &ZekMsgTypes::ZEK_F1,
    &ZekMsgTypes::ZEK_F2, &ZekMsgTypes::ZEK_F3, &ZekMsgTypes::ZEK_SS, &ZekMsgTypes::ZEK_ID,
    &ZekMsgTypes::ZEK_FI, &ZekMsgTypes::ZEK_BS, &ZekMsgTypes::ZEK_BD, &ZekMsgTypes::ZEK_SD,
    &ZekMsgTypes::ZEK_ST, &ZekMsgTypes::ZEK_TX, &ZekMsgTypes::ZEK_AB, &ZekMsgTypes::ZEK_NP,
    &ZekMsgTypes::ZEK_IS, &ZekMsgTypes::ZEK_GD, &ZekMsgTypes::ZEK_LD, &ZekMsgTypes::ZEK_KD,
    &ZekMsgTypes::ZEK_MD, &ZekMsgTypes::ZEK_BN, &ZekMsgTypes::ZEK_BX, &ZekMsgTypes::ZEK_QD,
    &ZekMsgTypes::ZEK_IN, &ZekMsgTypes::ZEK_WD, &ZekMsgTypes::ZEK_sC, &ZekMsgTypes::ZEK_DL,
    &ZekMsgTypes::ZEK_Bd, &ZekMsgTypes::ZEK_RP, &ZekMsgTypes::ZEK_RN, &ZekMsgTypes::ZEK_EV,
    &ZekMsgTypes::ZEK_PM, &ZekMsgTypes::ZEK_PW, &ZekMsgTypes::ZEK_wd,
};
static_assert(std::size(kAll) == 151);
}  // namespace

std::span<const ZekMsgTypes* const> ZekMsgTypes::all() {
    return kAll;
}

const ZekMsgTypes* ZekMsgTypes::find(std::string_view id) {
    if (id.size() != 2)
        return nullptr;
    auto it = std::find_if(std::begin(kAll), std::end(kAll),
                           [&](const ZekMsgTypes* r) { return r->idView() == id; });
    return it == std::end(kAll) ? nullptr : *it;
}

}  // namespace TOLK
