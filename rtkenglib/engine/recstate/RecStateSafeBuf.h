#pragma once

#include <Poco/Mutex.h>

#include <cstdint>

#include "recstate/RecState.h"
#include "recstate/SmartRingBuf.h"

// Millisecond of the hour of an epoch, -1 invalid; differences wrap at half an hour.
struct CpdEpochId {
    CpdEpochId() = default;
    explicit CpdEpochId(int32_t ms) : value(ms) {}
    static CpdEpochId of(const RecState& r) { return CpdEpochId(r.msOfDay < 0 ? -1 : r.msOfDay % 3600000); }

    int32_t operator-(const CpdEpochId& other) const;
    CpdEpochId operator+(int ms) const;
    bool operator==(const CpdEpochId& other) const { return value == other.value; }

    int32_t value = -1;
};

// Millisecond of the day of an epoch, -1 invalid; differences wrap at half a day.
struct CpdEpochDayId {
    CpdEpochDayId() = default;
    explicit CpdEpochDayId(int32_t ms) : value(ms) {}
    static CpdEpochDayId of(const RecState& r) {
        return CpdEpochDayId(r.msOfDay < 0 ? -1 : r.msOfDay % 86400000);
    }

    int32_t operator-(const CpdEpochDayId& other) const;
    CpdEpochDayId operator+(int ms) const;
    bool operator==(const CpdEpochDayId& other) const { return value == other.value; }

    int32_t value = -1;
};

// Epochs handed from the producing thread to the readers without copying through the buffer.
class RecStateSafeBuf {
  public:
    class Client {
      public:
        virtual ~Client() = default;
        // Whether a filled epoch is to be published.
        virtual bool acceptEpoch(const RecState&) { return true; }
        virtual void epochPublished(const RecState&) {}
    };

    RecStateSafeBuf(int depth, Client* client) : client(client), ring(depth) {}

    Client* getClient() const { return client; }

    RecState* doObtain() { return ring.doObtain(); }
    void doRelease(RecState* r) { ring.doRelease(r); }
    void doReclaim(RecState* r) { ring.doReclaim(r); }
    RecState* doGet() { return ring.doGet(); }
    void doUnlock(RecState* r) { ring.doUnlock(r); }
    RecState* doFind(CpdEpochId id);
    // First epoch (newest first) whose identifier minus shift is a multiple of div.
    RecState* doFindDiv(int div, int shift);
    RecState* doFindDivDay(int div, int shift);
    void doClear() { ring.doClear(); }

  private:
    Client* client;
    SmartRingBuf<RecState, Poco::FastMutex> ring;
};
