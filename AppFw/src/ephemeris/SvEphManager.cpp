#include "ephemeris/SvEphManager.h"

std::map<int, SbasSys> SvEphManager::sbasIds;

void SvEphManager::setSpecMode(bool on) {
    specMode = on;
    for (auto& m : stores) {
        for (auto& [sv, store] : m) {
            store->setSpecMode(on);
        }
    }
}

TimeScale SvEphManager::timeScale(SatSys sys) const {
    switch (sys) {
        case SAT_GLONASS:
            return TS_GLONASS;
        case SAT_GALILEO:
            return TS_GALILEO;
        case SAT_BEIDOU:
            return TS_BEIDOU;
        case SAT_NAVIC:
            return TS_NAVIC;
        default:
            return TS_GPS;
    }
}

void SvEphManager::approximation(const util::DateTime& t, SatSys sys) {
    if (sys < 0 || sys >= SAT_SYSTEMS) {
        return;
    }
    for (auto& [sv, store] : stores[sys]) {
        store->approximation(t);
    }
}

SvEph* SvEphManager::addSv(SatSys sys, int sv) {
    if (sys < 0 || sys >= SAT_SYSTEMS || sys == SAT_NONE) {
        return nullptr;
    }
    auto it = stores[sys].find(sv);
    if (it != stores[sys].end()) {
        return it->second.get();
    }
    std::unique_ptr<SvEph> s;
    switch (sys) {
        case SAT_GPS:
        case SAT_QZSS:
            s = std::make_unique<SvEphGps>(maxCount);
            break;
        case SAT_GLONASS:
            s = std::make_unique<SvEphGln>(maxCount);
            break;
        case SAT_GALILEO:
            s = std::make_unique<SvEphGal>(maxCount);
            break;
        case SAT_SBAS:
            s = std::make_unique<SvEphSbas>(maxCount);
            break;
        case SAT_BEIDOU:
            s = std::make_unique<SvEphBds>(sv, maxCount);
            break;
        case SAT_NAVIC:
            s = std::make_unique<SvEphIrnss>(maxCount);
            break;
        default:
            s = std::make_unique<SvEphBdsCnav>(maxCount);
            break;
    }
    s->setSpecMode(specMode);
    SvEph* raw = s.get();
    stores[sys].emplace(sv, std::move(s));
    return raw;
}

template <class Store, class Rec>
void SvEphManager::insert(SatSys sys, int sv, const Rec& r) {
    // The store of (sys, sv) was made by addSv for exactly this record type.
    auto* store = static_cast<Store*>(addSv(sys, sv));
    if (store != nullptr) {
        store->insert(r);
    }
}

void SvEphManager::put(int sv, const GpsEphData& r) {
    insert<SvEphGps>(sv >= 183 ? SAT_QZSS : SAT_GPS, sv, r);
}

void SvEphManager::put(int sv, const GlnEphData& r) {
    insert<SvEphGln>(SAT_GLONASS, sv, r);
    // The satellite that last received a record for a channel takes that channel over.
    gloNumbers[stores[SAT_GLONASS].at(sv)->getSlot()] = sv;
}

void SvEphManager::put(int sv, const SbasEphData& r) {
    insert<SvEphSbas>(SAT_SBAS, sv, r);
}
void SvEphManager::put(int sv, const BdsEphData& r) {
    insert<SvEphBds>(SAT_BEIDOU, sv, BdsEphDataEx(r));
}
void SvEphManager::put(int sv, const GalEphData& r) {
    insert<SvEphGal>(SAT_GALILEO, sv, r);
}
void SvEphManager::put(int sv, const IrnssEphData& r) {
    insert<SvEphIrnss>(SAT_NAVIC, sv, r);
}
void SvEphManager::put(int sv, const BdsEphDataCnav& r) {
    insert<SvEphBdsCnav>(SAT_BEIDOU_CNAV, sv, BdsEphDataCnavEx(r));
}

void SvEphManager::setSbasId(int prn, SbasSys sys) {
    sbasIds[prn] = sys;
}

SbasSys SvEphManager::getSbasId(int prn) {
    const auto it = sbasIds.find(prn);
    return it != sbasIds.end() ? it->second : SbasTag::getDefId(prn);
}

SvEph* SvEphManager::find(SatSys sys, int sv) const {
    if (sys < 0 || sys >= SAT_SYSTEMS) {
        return nullptr;
    }
    const auto it = stores[sys].find(sv);
    return it == stores[sys].end() ? nullptr : it->second.get();
}

bool SvEphManager::gloServed(SatSys sys, int sv) const {
    if (sys != SAT_GLONASS) {
        return true;
    }
    for (const auto& [fcn, slot] : gloNumbers) {
        if (slot == sv) {
            return true;
        }
    }
    return false;
}

SvEph* SvEphManager::findUsed(SatSys sys, int sv) const {
    return gloServed(sys, sv) ? find(sys, sv) : nullptr;
}

bool SvEphManager::isDataAvailable(SatSys sys, int sv) const {
    const SvEph* s = findUsed(sys, sv);
    return s != nullptr && s->isAvailable(-1);
}

void SvEphManager::getIssue(SatSys sys, int sv, int& cur, int& prev) const {
    cur = -1;
    prev = -1;
    if (const SvEph* s = findUsed(sys, sv)) {
        s->getIssue(cur, prev);
    }
}

void SvEphManager::getIssueEx(SatSys sys, int sv, int& cur, int& prev) const {
    cur = -1;
    prev = -1;
    if (const SvEph* s = find(sys, sv)) {
        s->getIssueEx(cur, prev);
    }
}

bool SvEphManager::checkIod(SatSys sys, int sv, int iod) const {
    if (iod == -1) {
        return false;
    }
    int cur, prev;
    getIssue(sys, sv, cur, prev);
    return cur != -1 && (iod == cur || iod == prev);
}

int SvEphManager::svPos(SatSys sys, int sv, const util::DateTime& t, SvPosOut& out, int iod) {
    const SvEph* s = findUsed(sys, sv);
    return s == nullptr ? kEphNoIssue : s->svPos(t, out, iod);
}

int SvEphManager::svClock(SatSys sys, int sv, const util::DateTime& t, SvClockOut& out, int iod) {
    const SvEph* s = findUsed(sys, sv);
    return s == nullptr ? kEphNoIssue : s->svClock(t, out, iod);
}

int SvEphManager::getBeidouCrc(int sv, unsigned* crc) const {
    const auto* s = static_cast<const SvEphBds*>(find(SAT_BEIDOU, sv));
    if (s == nullptr) {
        return -1;
    }
    s->getCrc(crc[0], crc[1]);
    return 0;
}

double SvEphManager::getRelCor(SatSys sys, const Vect3d& pos, const Vect3d& vel) const {
    if (sys == SAT_GLONASS || sys == SAT_SBAS || sys == SAT_NAVIC) {
        return 0.0;
    }
    return -2.0 * (pos * vel) / 8.987551787368176e16;
}

int SvEphManager::getGloNum(int fcn) const {
    const auto it = gloNumbers.find(fcn);
    return it == gloNumbers.end() ? 0 : it->second;
}

bool SvEphManager::getGloFreq(int slot, int& fcn) const {
    for (const auto& [channel, s] : gloNumbers) {
        if (s == slot) {
            fcn = channel;
            return true;
        }
    }
    return false;
}

void SvEphManager::updateGloSvList(const std::vector<int>& slots) {
    for (int slot : slots) {
        if (stores[SAT_GLONASS].empty()) {
            return;
        }
        const SvEph* s = find(SAT_GLONASS, slot);
        if (s != nullptr && s->ephCount() > 0) {
            gloNumbers[s->getSlot()] = slot;
        }
    }
}

void SvEphManager::updateUsedGlo(int slot, const util::DateTime& t) {
    SvEph* s = find(SAT_GLONASS, slot);
    if (s != nullptr && s->ephCount() > 0) {
        gloNumbers[s->getSlot()] = slot;
        s->approximation(t);
    }
}
