/*
 * Sorts base-station receivers into classes by the start of their descriptor text and gives the
 * GLONASS bias of a class. Two constant tables hold the data, and a receiver type names its class
 * by position in the class table. The id from rcvDbGetClassByName is at most 14 and up to there
 * equals the position, so it can be passed to rcvDbGetGlnBiasByIndex.
 */
#include "positioningCorrectionSubsystem/cpd/RcvDb.h"

#include <cstring>

namespace {

constexpr int kClasses = 24;
constexpr int kOther = 14;

// Position and id agree for rows 0 to 14 and must stay so, because the bias lookup takes a
// position. Later rows are either aliases, such as VELCOR with the id of ZEK, or classes reported
// as OTHER.
const RcvDbClass kClassTable[kClasses] = {
    {"UNKNOWN", 0, 0.0},   {"ZEK", 1, 0.0},       {"RVS", 2, 0.0},      {"ASHTECH", 3, 0.0},
    {"ORS", 4, -67.9},     {"ORK", 5, 0.0},       {"SEPT", 6, 0.0},     {"LEICA", 7, -67.9},
    {"TRIMBLE", 8, 19.06}, {"MAGELLAN", 9, 0.0},  {"NOV", 10, -67.9},   {"RNG", 11, 11.0},
    {"2TRIMBLE", 12, 11.0}, {"2NOV", 13, -141.5}, {"OTHER", 14, 0.0},   {"VELCOR", 1, 0.0},
    {"RAVENSYS", 2, 0.0},  {"ROGUE", 15, 0.0},    {"MINIMAC", 16, 0.0}, {"3SNAV", 17, 0.0},
    {"TI", 18, 0.0},       {"SPP", 19, 0.0},      {"NAVCOM", 20, 0.0},  {"Geo++", 21, 0.0},
};

// Receiver types: the unknown one, the outside maker's models (class 8), the maker's own (1 and 5).
const RcvDbDescr kTypes[] = {
    {"UNKNOWN", 0, 0},
    {"TRIMBLE 4000SSI", 1, 8}, {"TRIMBLE 4700", 2, 8}, {"TRIMBLE 4800", 3, 8}, {"TRIMBLE 5700", 4, 8},
    {"TRIMBLE R7", 5, 8}, {"TRIMBLE R8", 6, 8}, {"TRIMBLE NETR5", 7, 8}, {"TRIMBLE NETR8", 8, 8},
    {"TRIMBLE NETR9", 9, 8}, {"TRIMBLE R10", 24, 8}, {"TRIMBLE R12", 25, 8}, {"TRIMBLE ALLOY", 26, 8},
    {"TRIMBLE SPS985", 75, 8},
    {"ZEK BRANDEL", 220, 1}, {"ZEK BRANDEL2", 221, 1}, {"ZEK BRANDEL3", 250, 1},
    {"ZEK B10", 0, 1}, {"ZEK B11", 0, 1}, {"ZEK B12", 0, 1}, {"ZEK B13", 0, 1}, {"ZEK B14", 0, 1},
    {"ZEK B15", 0, 1}, {"ZEK B16", 0, 1}, {"ZEK B17", 0, 1}, {"ZEK B18", 0, 1}, {"ZEK B19", 0, 1},
    {"ZEK B20", 0, 1}, {"ZEK B21", 0, 1}, {"ZEK B22", 0, 1}, {"ZEK B23", 0, 1}, {"ZEK B24", 0, 1},
    {"ZEK B25", 0, 1}, {"ZEK B26", 0, 1}, {"ZEK B27", 0, 1}, {"ZEK B28", 0, 1}, {"ZEK B29", 0, 1},
    {"ZEK B30", 0, 1}, {"ZEK B31", 0, 1}, {"ZEK B32", 0, 1}, {"ZEK B33", 0, 1}, {"ZEK B34", 0, 1},
    {"ZEK B35", 0, 1}, {"ZEK B36", 0, 1}, {"ZEK B37", 0, 1},
    {"ORK K10", 0, 5}, {"ORK K11", 0, 5}, {"ORK K12", 0, 5}, {"ORK K13", 0, 5}, {"ORK K14", 0, 5},
    {"ORK K15", 0, 5}, {"ORK K16", 0, 5}, {"ORK K17", 0, 5}, {"ORK K18", 0, 5}, {"ORK K19", 0, 5},
    {"ORK K20", 0, 5}, {"ORK K21", 0, 5}, {"ORK K22", 0, 5}, {"ORK K23", 0, 5}, {"ORK K24", 0, 5},
    {"ORK K25", 0, 5}, {"ORK K26", 0, 5}, {"ORK K27", 0, 5}, {"ORK K28", 0, 5}, {"ORK K29", 0, 5},
    {"ORK K30", 0, 5}, {"ORK K31", 0, 5}, {"ORK K32", 0, 5}, {"ORK K33", 0, 5}, {"ORK K34", 0, 5},
    {"ORK K35", 0, 5},
};
constexpr int kTypeCount = static_cast<int>(sizeof(kTypes) / sizeof(kTypes[0]));
static_assert(kTypeCount == 71, "the receiver-type list has 71 entries");

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const RcvDb kDataBase;

}  // namespace

const RcvDb* rcvDataBase = &kDataBase;

const RcvDbDescr* RcvDbDescrData::at(int i) { return i >= 0 && i < kTypeCount ? &kTypes[i] : nullptr; }

int RcvDb::count() const { return kTypeCount; }
int RcvDb::cntClass() const { return kClasses; }

// A position outside the table yields a default descriptor, with a null id() and an ind() of -1.
RcvDbDescr RcvDb::at(int i) const { return i >= 0 && i < kTypeCount ? kTypes[i] : RcvDbDescr(); }

RcvDbClass RcvDb::atClass(int i) const { return i >= 0 && i < kClasses ? kClassTable[i] : RcvDbClass{}; }

int RcvDb::byId(const char* text) const {
    for (int i = 0; text != nullptr && i < kTypeCount; ++i)
        if (std::strcmp(kTypes[i].id(), text) == 0)
            return i;
    return -1;
}

// Numbers are not unique. Many types carry 0 and the first match wins, so 0 gives the UNKNOWN row,
// while 24 gives position 10.
int RcvDb::byInd(int number) const {
    for (int i = 0; i < kTypeCount; ++i)
        if (kTypes[i].ind() == number)
            return i;
    return -1;
}

int RcvDb::byClassName(const char* name) const { return rcvDbGetClassIndex(name); }

// The comparison is case-sensitive, and className must have room for the longest table name and
// its terminator. A null descriptor counts as empty text, matches no row and ends as UNKNOWN with
// id 0.
void rcvDbGetClassByName(const char* descriptor, char* className, int& classId) {
    const char* d = descriptor == nullptr ? "" : descriptor;
    for (int i = 1; i < kOther; ++i)
        if (startsWith(d, kClassTable[i].name)) {
            classId = kClassTable[i].id;
            std::strcpy(className, kClassTable[i].name);
            return;
        }
    // An alias keeps its own name beside the shared id: text starting with VELCOR gives id 1 and
    // the name VELCOR. Text starting with ROGUE finds id 15, so id and name both become those of
    // OTHER.
    for (int i = kOther + 1; i < kClasses; ++i)
        if (startsWith(d, kClassTable[i].name)) {
            classId = kClassTable[i].id;
            std::strcpy(className, kClassTable[i].name);
            if (classId > kOther) {
                classId = kOther;
                std::strcpy(className, kClassTable[kOther].name);
            }
            return;
        }
    classId = 0;
    std::strcpy(className, kClassTable[0].name);
}

// Needs the exact name and returns the table position, not the id: VELCOR gives 15. An unknown or
// null name gives 0, the UNKNOWN row, not -1.
int rcvDbGetClassIndex(const char* name) {
    for (int i = 0; name != nullptr && i < kClasses; ++i)
        if (std::strcmp(kClassTable[i].name, name) == 0)
            return i;
    return 0;
}

// Position 8 gives 19.06; positions outside the table give no bias.
double rcvDbGetGlnBiasByIndex(int position) {
    return position <= 0 || position >= kClasses ? 0.0 : kClassTable[position].glnBias;
}
