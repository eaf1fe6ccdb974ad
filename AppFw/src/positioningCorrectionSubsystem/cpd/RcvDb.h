#pragma once

#include <cstdint>

// Receiver classes of base stations, by the text of their receiver descriptor, with each class's
// GLONASS code-phase bias (m). Constant data; lookups need no lock.

struct RcvDbClass {
    char name[20];
    int32_t id;
    double glnBias;
};

class RcvDbDescr {
  public:
    RcvDbDescr() = default;
    RcvDbDescr(const char* text, int32_t number, int32_t classPos) : text(text), number(number), classPos(classPos) {}
    const char* id() const { return text; }
    int ind() const { return text == nullptr ? -1 : number; }
    int classIndex() const { return classPos; }

  private:
    const char* text = nullptr;
    int32_t number = -1;
    int32_t classPos = 0;
};

class RcvDbDescrData {
  public:
    static const RcvDbDescr* at(int i);
};

class RcvDb {
  public:
    static const char* version() { return "1.0.6"; }
    int count() const;
    int cntClass() const;
    int classOtherNum() const { return 14; }
    RcvDbDescr at(int i) const;
    RcvDbClass atClass(int i) const;
    int byId(const char* text) const;
    int byInd(int number) const;
    int byClassName(const char* name) const;
};

extern const RcvDb* rcvDataBase;

void rcvDbGetClassByName(const char* descriptor, char* className, int& classId);
int rcvDbGetClassIndex(const char* name);
double rcvDbGetGlnBiasByIndex(int position);
