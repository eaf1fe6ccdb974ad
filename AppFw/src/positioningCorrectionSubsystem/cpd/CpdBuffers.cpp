/*
 * Keeps base epochs and positions in ring buffers and searches them by epoch id or by a divisor
 * with a shift. A record found stays held until the caller unlocks it.
 */
#include "positioningCorrectionSubsystem/cpd/CpdBuffers.h"

namespace {

// Matches of the finds: the epoch id shifted back, or the day id, a multiple of the divisor.
bool divides(int32_t shifted, int divisor) { return divisor != 0 && shifted >= 0 && shifted % divisor == 0; }

}  // namespace

CpdMeasBufImp::CpdMeasBufImp(int n, Client* client, CpdAux* aux) : CpdMeasBuf(client), ring(n), aux(aux) {}

const CpdMeas* CpdMeasBufImp::doFind(const CpdEpochId& id) {
    return ring.doFindIf([id](const CpdMeas& m) { return m.epochId == id; });
}

const CpdMeas* CpdMeasBufImp::doFindDiv(int divisor, int shift) {
    // With divisor 1000 and shift 200, id 5200 matches because 5000 divides evenly; negative ids
    // never match.
    return ring.doFindIf(
        [divisor, shift](const CpdMeas& m) { return m.epochId.value >= 0 && divides((m.epochId + (-shift)).value, divisor); });
}

const CpdMeas* CpdMeasBufImp::doFindDivDay(int divisor, int shift) {
    return ring.doFindIf(
        [divisor, shift](const CpdMeas& m) { return m.dayId.value >= 0 && divides((m.dayId + (-shift)).value, divisor); });
}

CpdAux* CpdMeasBufImp::doObtainAux() {
    if (aux == nullptr)
        return nullptr;
    // The mutex stays locked on return, so each non-null result needs one doReleaseAux before the
    // next obtain.
    auxMutex.lock();
    return aux;
}

void CpdMeasBufImp::doReleaseAux(CpdAux*) {
    if (aux != nullptr)
        auxMutex.unlock();
}

void CpdPosBufImp::release(const CpdPos& p) {
    CpdPos* r = ring.doObtain();
    if (r == nullptr)
        return;
    // The assignment overwrites the slot's use count too, so the slot's own count is saved and put
    // back.
    const int32_t count = r->useCount;
    *r = p;
    r->useCount = count;
    ring.doRelease(r);
}

const CpdPos* CpdPosBufImp::find(const CpdEpochId& id) {
    return ring.doFindIf([id](const CpdPos& p) {
        // Day time 7205000 becomes 5000 within the hour.
        return CpdEpochId(p.dayId.value < 0 ? -1 : p.dayId.value % 3600000) == id;
    });
}

const CpdPos* CpdPosBufImp::findDivDay(int divisor, int shift) {
    return ring.doFindIf(
        [divisor, shift](const CpdPos& p) { return p.dayId.value >= 0 && divides((p.dayId + (-shift)).value, divisor); });
}
