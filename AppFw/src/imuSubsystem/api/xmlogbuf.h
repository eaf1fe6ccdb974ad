#pragma once

#include <cstdint>

#include "imuSubsystem/ane/xmvengine.h"
#include "imuSubsystem/api/xmmutex.h"

// Fixed ring buffer of N records with its own mutex; a put into a full buffer drops the oldest record.
template <class T, int N>
struct XMLBuf {
    std::int32_t rd = 0;
    std::int32_t wr = 0;
    std::int32_t num = 0;
    T items[N]{};
    XMMutex mutex;

    void put(const T& item) {
        XMMutex::ScopedLock lock(mutex);
        items[wr] = item;
        wr = wr + 1 == N ? 0 : wr + 1;
        if (num == N) {
            rd = wr;
        } else {
            ++num;
        }
    }
    // Takes the oldest record; false when empty.
    bool get(T& out) {
        XMMutex::ScopedLock lock(mutex);
        if (num == 0) {
            return false;
        }
        out = items[rd];
        rd = rd + 1 == N ? 0 : rd + 1;
        --num;
        return true;
    }
    int count() {
        XMMutex::ScopedLock lock(mutex);
        return num;
    }
    void clear() {
        XMMutex::ScopedLock lock(mutex);
        rd = wr = num = 0;
    }
    // Empties the buffer when it is full; tells whether it was.
    bool clearIfFull() {
        XMMutex::ScopedLock lock(mutex);
        if (num != N) {
            return false;
        }
        rd = wr = num = 0;
        return true;
    }
};

namespace xqm {

struct WheelEncoderData {
    std::uint8_t channel = 0;
    std::uint32_t sourceTime = 0;
    std::int32_t time = 0;
    std::uint8_t status = 0;
    std::int32_t ticks = 0;
};

struct OdomVeloData {
    std::uint8_t channel = 0;
    std::uint32_t sourceTime = 0;
    std::int32_t time = 0;
    std::uint8_t status = 0;
    float velocity = 0;
};

struct QimuData {
    std::uint32_t time = 0;
    float acc[3] = {};
    float gyro[3] = {};
    float temperature = 0;
    std::uint32_t imuTime = 0;
};

struct InclData {
    std::uint32_t time = 0;
    std::uint32_t sourceTime = 0;
    std::uint8_t reserved = 0;
    std::uint8_t statusA = 0;
    std::uint8_t dataValid = 0;
    std::uint8_t temperatureValid = 0;
    float axes[3] = {};
    float temperature = 0;
};

}  // namespace xqm

// Largest message of each builder, line feed included.
constexpr int kXmMsgXESize = 455;
constexpr int kXmMsgXVSize = 119;
constexpr int kXmMsgXMSize = 727;
constexpr int kXmMsgXNSize = 567;
constexpr int kXmMsgLLSize = 485;

extern XMLBuf<xqm::WheelEncoderData, 64> xqWheelEncoderDataLogBuf;
extern XMLBuf<xqm::OdomVeloData, 16> xqOdomVeloDataLogBuf;
extern XMLBuf<xqm::QimuData, 128> xqQimuLogBuf;
extern XMLBuf<xqm::InclData, 64> xqInclLogBuf;
extern XMLBuf<xqm::VisorSolution2, 16> xqVisorSolutionLogBuf;

int xmPutWheelEncoderDataToLogBuf(const xqm::WheelEncoderData& d);
int xmPutOdomVeloDataToLogBuf(const xqm::OdomVeloData& d);
int xmPutImuDataToLogBuf(const xqm::QimuData& d);
int xmPutInclDataToLogBuf(const xqm::InclData& d);
int xmPutIntegratedSolutionToLogBuf(const xqm::VisorSolution2& d);
int xmClearLogBuffers();

// Each writes one message ("XE", "XV", "XM", "XN", "LL") at the destination and returns its length
// including the line feed, or 0 when nothing was written.
int fillMsgXE(char* out);
int fillMsgXV(char* out);
int fillMsgXM(char* out);
int fillMsgXN(char* out);
int fillMsgLL(char* out);
