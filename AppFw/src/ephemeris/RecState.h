#pragma once

#include <cstdint>
#include <map>
#include <vector>

// The per-epoch receiver state of the RTK engine, in the least form that the conversions and the debug
// printers need until the RTK engine carries its own.

// One satellite's observations, one slot per signal: L1C, L1P, L2C, L2P, L3C, L3P.
struct SatObsState {
    static constexpr int kSlots = 6;
    static constexpr uint8_t kValid = 3;

    int32_t number = 0;
    uint8_t sys = 16;  // receiver-state system code

    uint32_t TT[kSlots] = {};
    uint8_t SN[kSlots] = {};
    uint8_t BN[kSlots] = {};
    int32_t BNC[kSlots] = {};
    uint16_t FG[kSlots] = {};
    double PR[kSlots] = {};
    double PH[kSlots] = {};
    double DP[kSlots] = {};
    // State per slot and quantity; 3 means valid. BN and BNC share one.
    uint8_t ttState[kSlots] = {};
    uint8_t snState[kSlots] = {};
    uint8_t bnState[kSlots] = {};
    uint8_t fgState[kSlots] = {};
    uint8_t prState[kSlots] = {};
    uint8_t phState[kSlots] = {};
    uint8_t dpState[kSlots] = {};

    double pos[3] = {0, 0, 0};
    double vel[3] = {0, 0, 0};
    int32_t issue = -1;
    double clk = 0.0;
    double clkDrift = 0.0;
    uint8_t valid = 0;
    uint8_t precise = 0;
    uint8_t inUse = 0;
    int32_t IS = 0;
};

struct RecState {
    struct Position {
        bool valid = false;
        double x = 0, y = 0, z = 0;
        double figure = 0;
        unsigned code = 0;
    };
    struct IonoParams {
        bool valid = false;
        int32_t time[2] = {0, 0};
        float alpha[4] = {0, 0, 0, 0};
        float beta[4] = {0, 0, 0, 0};
    };
    // Satellites of one group with the table from satellite number to index.
    struct SatGroup {
        std::vector<SatObsState> sats;
        std::map<int, int> byNumber;
        void add(const SatObsState& s) {
            byNumber[s.number] = static_cast<int>(sats.size());
            sats.push_back(s);
        }
    };

    // Internal satellite numbers to GPS-style numbers.
    static int getGpsSV(int n);

    int32_t devIndex = 0;                               // receiver maker, index into rtkppp::devs
    int32_t year = 0, month = 0, day = 0, msOfDay = 0;  // GPS time
    int8_t leapSeconds = 18;
    bool hasData = false;
    int16_t refId = 0, physId = 0;
    char dynamics = 'S';
    double antHeight = 0.0;
    double pco[3][3] = {};
    double extTime = 0.0;
    int32_t solTime = 0;
    Position position;
    unsigned measType = 0;
    IonoParams iono;
    SatGroup groups[4];
    std::map<int, int32_t> gloTable;  // satellite number -> frequency channel
    std::map<int, int32_t> galTable;
    std::map<int, int32_t> bdsTable;
};

inline int RecState::getGpsSV(int n) {
    if (n >= 96) {
        return n + 205;
    }
    if (n >= 86) {
        return n + 107;
    }
    if (n >= 72) {
        return n + 97;
    }
    if (n >= 33) {
        return n + 87;
    }
    return n;
}
