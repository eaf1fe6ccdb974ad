#pragma once

#include <cstdint>
#include <new>

// Ring of records written and read in place by one producer and any number of readers. Each record
// carries its own use count (member useCount: 0 free, > 0 held by readers, -1 being written); the
// mutex guards only the bookkeeping. A record that readers still hold is never handed to the writer:
// a free spare takes its ring position instead.
template <class T, class Mutex>
class SmartRingBuf {
  public:
    static constexpr int kSpare = 2;
    static constexpr int kMaxRecords = 47900;

    explicit SmartRingBuf(int ringDepth) : depth(ringDepth < 1 ? 1 : ringDepth), total(depth + kSpare) {
        if (total > kMaxRecords) {
            throw std::bad_alloc();
        }
        items = new T[total];
        order = new int32_t[total];
        for (int i = 0; i < total; ++i) {
            items[i].useCount = 0;
            order[i] = i;
        }
    }
    ~SmartRingBuf() {
        delete[] items;
        delete[] order;
    }
    SmartRingBuf(const SmartRingBuf&) = delete;
    SmartRingBuf& operator=(const SmartRingBuf&) = delete;

    T* doObtain() {
        Lock lock(mutex);
        if (writing) {
            return nullptr;
        }
        T* r = &items[order[writePos]];
        if (r->useCount > 0) {
            int spare = -1;
            for (int k = depth; k < total; ++k) {
                if (items[order[k]].useCount == 0) {
                    spare = k;
                    break;
                }
            }
            if (spare < 0) {
                return nullptr;
            }
            const int held = order[writePos];
            order[writePos] = order[spare];
            order[spare] = held;
            r = &items[order[writePos]];
        }
        if (full) {
            readPos = next(readPos);
        }
        r->useCount -= 1;
        writing = true;
        return r;
    }

    void doRelease(T* r) {
        Lock lock(mutex);
        r->useCount += 1;
        writing = false;
        writePos = next(writePos);
        full = readPos == writePos;
    }

    void doReclaim(T* r) {
        Lock lock(mutex);
        r->useCount += 1;
        full = false;
        writing = false;
    }

    T* doGet() {
        Lock lock(mutex);
        if (!full && writePos == readPos) {
            return nullptr;
        }
        T* r = &items[order[prev(writePos)]];
        r->useCount += 1;
        return r;
    }

    void doUnlock(T* r) {
        if (r == nullptr) {
            return;
        }
        Lock lock(mutex);
        r->useCount -= 1;
    }

    // Newest record that matches, then the held spares; the result is held until doUnlock.
    template <class Match>
    T* doFindIf(Match match) {
        Lock lock(mutex);
        if (!full && writePos == readPos) {
            return nullptr;
        }
        int p = writePos;
        do {
            p = prev(p);
            T* r = &items[order[p]];
            if (match(*r)) {
                r->useCount += 1;
                return r;
            }
        } while (p != readPos);
        for (int k = depth; k < total; ++k) {
            T* r = &items[order[k]];
            if (r->useCount > 0 && match(*r)) {
                r->useCount += 1;
                return r;
            }
        }
        return nullptr;
    }

    void doClear() {
        Lock lock(mutex);
        readPos = writePos;
        full = false;
    }

    int getDepth() const { return depth; }

  private:
    struct Lock {
        explicit Lock(Mutex& m) : mutex(m) { mutex.lock(); }
        ~Lock() { mutex.unlock(); }
        Mutex& mutex;
    };

    int next(int p) const { return p + 1 == depth ? 0 : p + 1; }
    int prev(int p) const { return p == 0 ? depth - 1 : p - 1; }

    T* items = nullptr;
    int32_t* order = nullptr;
    int32_t depth;
    int32_t total;
    int32_t readPos = 0;
    int32_t writePos = 0;
    bool full = false;
    bool writing = false;
    Mutex mutex;
};
