/*
 * Declares the buffers through which base epochs and base positions pass between producer and
 * consumer. A writer obtains a slot, fills it and releases it, while a reader gets or finds a
 * record and must unlock it when done. The auxiliary data follows the same pairing but has its own
 * mutex, apart from the ring's.
 */
#pragma once

#include <Poco/Mutex.h>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "positioningCorrectionSubsystem/cpd/CpdTypes.h"
#include "recstate/SmartRingBuf.h"

class Receiver;

// The base's GLONASS code-phase biases and receiver descriptor, kept beside its epochs under a lock
// of their own.
struct CpdAux {
    RTCM3_GLN_BIAS bias;
    char rcvDesc[20] = {};
    int32_t rcvClass = 0;
};

// Base epochs handed from the decoder thread to the RTK side. Every record returned by a get or
// find is held (its use count raised) until doUnlock.
class CpdMeasBuf {
  public:
    // The consumer's side of the buffer. The buffer keeps a plain pointer to it, which may be null
    // and is not deleted here, so the client must outlive its use through client().
    class Client {
      public:
        virtual ~Client() = default;
        virtual void process(const CpdMeas&) = 0;
        virtual void reset() = 0;
        virtual bool checkData(const CpdMeas&) = 0;
    };

    explicit CpdMeasBuf(Client* client = nullptr) : consumer(client) {}
    virtual ~CpdMeasBuf() = default;
    Client* client() const { return consumer; }
    virtual CpdMeas* doObtain() = 0;
    virtual void doRelease(CpdMeas*) = 0;
    virtual void doReclaim(CpdMeas*) = 0;
    virtual const CpdMeas* doGet() = 0;
    virtual const CpdMeas* doFind(const CpdEpochId&) = 0;
    virtual const CpdMeas* doFindDiv(int divisor, int shift) = 0;
    virtual const CpdMeas* doFindDivDay(int divisor, int shift) = 0;
    virtual void doUnlock(const CpdMeas*) = 0;
    virtual void doClear() = 0;
    // Obtain and get may return null when no auxiliary data is attached; otherwise the matching
    // release or unlock must follow.
    virtual CpdAux* doObtainAux() = 0;
    virtual void doReleaseAux(CpdAux*) = 0;
    virtual const CpdAux* doGetAux() = 0;
    virtual void doUnlockAux(const CpdAux*) = 0;
    virtual int doGetRoverGpsTime() = 0;

  private:
    Client* consumer;
};

class CpdPosBuf {
  public:
    virtual ~CpdPosBuf() = default;
    virtual void clear() = 0;
    virtual void release(const CpdPos&) = 0;
    virtual const CpdPos* get() = 0;
    virtual const CpdPos* find(const CpdEpochId&) = 0;
    virtual const CpdPos* findDivDay(int divisor, int shift) = 0;
    virtual void unlock(const CpdPos*&) = 0;
};

class CpdMeasBufImp : public CpdMeasBuf {
  public:
    CpdMeasBufImp(int n, Client* client, CpdAux* aux);

    // The first non-null pointer stays for the buffer's life, and later calls are ignored. The
    // object remains the caller's to delete.
    void setAux(CpdAux* a) {
        if (aux == nullptr && a != nullptr)
            aux = a;
    }
    void setRoverGpsTime(int ms) { roverGpsTime = ms; }
    CpdMeas* doObtain() override { return ring.doObtain(); }
    void doRelease(CpdMeas* m) override { ring.doRelease(m); }
    void doReclaim(CpdMeas* m) override { ring.doReclaim(m); }
    const CpdMeas* doGet() override { return ring.doGet(); }
    const CpdMeas* doFind(const CpdEpochId& id) override;
    const CpdMeas* doFindDiv(int divisor, int shift) override;
    const CpdMeas* doFindDivDay(int divisor, int shift) override;
    // The const is cast away because unlocking lowers the use count kept in the record itself.
    void doUnlock(const CpdMeas* m) override { ring.doUnlock(const_cast<CpdMeas*>(m)); }
    void doClear() override { ring.doClear(); }
    CpdAux* doObtainAux() override;
    void doReleaseAux(CpdAux*) override;
    // Reading takes the same exclusive lock as writing, so a reader that forgets doUnlockAux
    // blocks the writer as well.
    const CpdAux* doGetAux() override { return doObtainAux(); }
    void doUnlockAux(const CpdAux* a) override { doReleaseAux(const_cast<CpdAux*>(a)); }
    int doGetRoverGpsTime() override { return roverGpsTime; }

  private:
    SmartRingBuf<CpdMeas, Poco::FastMutex> ring;
    CpdAux* aux;
    Poco::FastMutex auxMutex;
    int32_t roverGpsTime = 0;
};

class CpdPosBufImp : public CpdPosBuf {
  public:
    explicit CpdPosBufImp(int n) : ring(n) {}

    void clear() override { ring.doClear(); }
    void release(const CpdPos& p) override;
    const CpdPos* get() override { return ring.doGet(); }
    const CpdPos* find(const CpdEpochId& id) override;
    const CpdPos* findDivDay(int divisor, int shift) override;
    // Clears the caller's pointer, so a second unlock through the same variable does nothing
    // instead of lowering the count twice.
    void unlock(const CpdPos*& p) override {
        if (p != nullptr)
            ring.doUnlock(const_cast<CpdPos*>(p));
        p = nullptr;
    }

  private:
    SmartRingBuf<CpdPos, Poco::FastMutex> ring;
};

// Reports a published base epoch to the RTK receiver.
class BaseBufClient : public CpdMeasBuf::Client {
  public:
    BaseBufClient(int index, Receiver* receiver) : index(index), receiver(receiver) {}
    void process(const CpdMeas&) override;
    void reset() override {}
    bool checkData(const CpdMeas&) override;

  private:
    int32_t index;
    Receiver* receiver;
};
