#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace TOLK {

// Descriptor of one receiver message: identifier (two bytes, not a terminated string), the fixed
// part of L (payload plus checksum byte; 0 when the builder computes L) and, for per-satellite
// arrays, the bytes per satellite.
struct ZekMsgTypes {
    const char* id;
    std::uint32_t fixedLength;
    std::uint32_t itemSize;

    std::string_view idView() const { return {id, 2}; }

    // Every record, in table order.
    static std::span<const ZekMsgTypes* const> all();
    // The record of an identifier, null when there is none.
    static const ZekMsgTypes* find(std::string_view id);

    static const ZekMsgTypes ZEK_BE;
    static const ZekMsgTypes ZEK_RD;
    static const ZekMsgTypes ZEK_RT;
    static const ZekMsgTypes ZEK_TO;
    static const ZekMsgTypes ZEK_DO;
    static const ZekMsgTypes ZEK_rE;
    static const ZekMsgTypes ZEK_ET;
    static const ZekMsgTypes ZEK_EE;
    static const ZekMsgTypes ZEK_GT;
    static const ZekMsgTypes ZEK_PV;
    static const ZekMsgTypes ZEK_PO;
    static const ZekMsgTypes ZEK_PG;
    static const ZekMsgTypes ZEK_VG;
    static const ZekMsgTypes ZEK_DP;
    static const ZekMsgTypes ZEK_SP;
    static const ZekMsgTypes ZEK_SV;
    static const ZekMsgTypes ZEK_SG;
    static const ZekMsgTypes ZEK_VE;
    static const ZekMsgTypes ZEK_BL;
    static const ZekMsgTypes ZEK_rV;
    static const ZekMsgTypes ZEK_XS;
    static const ZekMsgTypes ZEK_ha;
    static const ZekMsgTypes ZEK_SA;
    static const ZekMsgTypes ZEK_rP;
    static const ZekMsgTypes ZEK_TT;
    static const ZekMsgTypes ZEK_IO;
    static const ZekMsgTypes ZEK_V1;
    static const ZekMsgTypes ZEK_V2;
    static const ZekMsgTypes ZEK_V3;
    static const ZekMsgTypes ZEK_V5;
    static const ZekMsgTypes ZEK_V6;
    static const ZekMsgTypes ZEK_V7;
    static const ZekMsgTypes ZEK_GA;
    static const ZekMsgTypes ZEK_GE;
    static const ZekMsgTypes ZEK_G2;
    static const ZekMsgTypes ZEK_NA;
    static const ZekMsgTypes ZEK_NE;
    static const ZekMsgTypes ZEK_LA;
    static const ZekMsgTypes ZEK_LE;
    static const ZekMsgTypes ZEK_BA;
    static const ZekMsgTypes ZEK_DE;
    static const ZekMsgTypes ZEK_ED;
    static const ZekMsgTypes ZEK_QA;
    static const ZekMsgTypes ZEK_QE;
    static const ZekMsgTypes ZEK_Q2;
    static const ZekMsgTypes ZEK_IA;
    static const ZekMsgTypes ZEK_IE;
    static const ZekMsgTypes ZEK_WA;
    static const ZekMsgTypes ZEK_WE;
    static const ZekMsgTypes ZEK_WO;
    static const ZekMsgTypes ZEK_UO;
    static const ZekMsgTypes ZEK_rS;
    static const ZekMsgTypes ZEK_rD;
    static const ZekMsgTypes ZEK_XA;
    static const ZekMsgTypes ZEK_XB;
    static const ZekMsgTypes ZEK_BB;
    static const ZekMsgTypes ZEK_PI;
    static const ZekMsgTypes ZEK_LB;
    static const ZekMsgTypes ZEK_S1;
    static const ZekMsgTypes ZEK_S2;
    static const ZekMsgTypes ZEK_PB;
    static const ZekMsgTypes ZEK_SE;
    static const ZekMsgTypes ZEK_RV;
    static const ZekMsgTypes ZEK_MF;
    static const ZekMsgTypes ZEK_dt;
    static const ZekMsgTypes ZEK_DT;
    static const ZekMsgTypes ZEK_ND;
    static const ZekMsgTypes ZEK_AV;
    static const ZekMsgTypes ZEK_SI;
    static const ZekMsgTypes ZEK_NN;
    static const ZekMsgTypes ZEK_EL;
    static const ZekMsgTypes ZEK_AZ;
    static const ZekMsgTypes ZEK_RC;
    static const ZekMsgTypes ZEK_rc;
    static const ZekMsgTypes ZEK_CC;
    static const ZekMsgTypes ZEK_cc;
    static const ZekMsgTypes ZEK_R1;
    static const ZekMsgTypes ZEK_r1;
    static const ZekMsgTypes ZEK_1R;
    static const ZekMsgTypes ZEK_1r;
    static const ZekMsgTypes ZEK_C1;
    static const ZekMsgTypes ZEK_c1;
    static const ZekMsgTypes ZEK_R2;
    static const ZekMsgTypes ZEK_r2;
    static const ZekMsgTypes ZEK_2R;
    static const ZekMsgTypes ZEK_2r;
    static const ZekMsgTypes ZEK_C2;
    static const ZekMsgTypes ZEK_c2;
    static const ZekMsgTypes ZEK_R3;
    static const ZekMsgTypes ZEK_3R;
    static const ZekMsgTypes ZEK_C3;
    static const ZekMsgTypes ZEK_PC;
    static const ZekMsgTypes ZEK_pc;
    static const ZekMsgTypes ZEK_CP;
    static const ZekMsgTypes ZEK_cp;
    static const ZekMsgTypes ZEK_P1;
    static const ZekMsgTypes ZEK_p1;
    static const ZekMsgTypes ZEK_1P;
    static const ZekMsgTypes ZEK_1p;
    static const ZekMsgTypes ZEK_P2;
    static const ZekMsgTypes ZEK_p2;
    static const ZekMsgTypes ZEK_2P;
    static const ZekMsgTypes ZEK_2p;
    static const ZekMsgTypes ZEK_P3;
    static const ZekMsgTypes ZEK_3P;
    static const ZekMsgTypes ZEK_DC;
    static const ZekMsgTypes ZEK_D1;
    static const ZekMsgTypes ZEK_D2;
    static const ZekMsgTypes ZEK_D3;
    static const ZekMsgTypes ZEK_EC;
    static const ZekMsgTypes ZEK_CE;
    static const ZekMsgTypes ZEK_E1;
    static const ZekMsgTypes ZEK_1E;
    static const ZekMsgTypes ZEK_E2;
    static const ZekMsgTypes ZEK_2E;
    static const ZekMsgTypes ZEK_E3;
    static const ZekMsgTypes ZEK_3E;
    static const ZekMsgTypes ZEK_TC;
    static const ZekMsgTypes ZEK_FC;
    static const ZekMsgTypes ZEK_F1;
    static const ZekMsgTypes ZEK_F2;
    static const ZekMsgTypes ZEK_F3;
    static const ZekMsgTypes ZEK_SS;
    static const ZekMsgTypes ZEK_ID;
    static const ZekMsgTypes ZEK_FI;
    static const ZekMsgTypes ZEK_BS;
    static const ZekMsgTypes ZEK_BD;
    static const ZekMsgTypes ZEK_SD;
    static const ZekMsgTypes ZEK_ST;
    static const ZekMsgTypes ZEK_TX;
    static const ZekMsgTypes ZEK_AB;
    static const ZekMsgTypes ZEK_NP;
    static const ZekMsgTypes ZEK_IS;
    static const ZekMsgTypes ZEK_GD;
    static const ZekMsgTypes ZEK_LD;
    static const ZekMsgTypes ZEK_KD;
    static const ZekMsgTypes ZEK_MD;
    static const ZekMsgTypes ZEK_BN;
    static const ZekMsgTypes ZEK_BX;
    static const ZekMsgTypes ZEK_QD;
    static const ZekMsgTypes ZEK_IN;
    static const ZekMsgTypes ZEK_WD;
    static const ZekMsgTypes ZEK_sC;
    static const ZekMsgTypes ZEK_DL;
    static const ZekMsgTypes ZEK_Bd;
    static const ZekMsgTypes ZEK_RP;
    static const ZekMsgTypes ZEK_RN;
    static const ZekMsgTypes ZEK_EV;
    static const ZekMsgTypes ZEK_PM;
    static const ZekMsgTypes ZEK_PW;
    static const ZekMsgTypes ZEK_wd;
};

}  // namespace TOLK
