#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "imuSubsystem/hardware/xmimucontroller.h"
#include "spi/Spi.h"

class ConfigUtil;
namespace Poco {
class Logger;
}

// The SPI link to the IMU board on /dev/spidev2.0: resets the board, reads its responses when the
// device becomes readable, checks their framing and hands the checked bytes with their receive time
// to the IMU controller; sends what the IMU library asks to send; identifies the IMU and keeps the
// test mode's sample statistics. One per process.
class ImuSensorReader : public Poco::Runnable {
  public:
    enum ImuDataSource : int { Imu = 0, Inclinometer = 1 };

    struct ImuInfo {
        std::string serialNumber = "undefined";
        std::string fwVersion = "undefined";
        std::string hwVersion = "undefined";
    };

    // Statistics of one source since the last reset.
    struct ImuDebugInfo {
        std::int32_t received = 0;
        std::int32_t lost = 0;
        std::int32_t twin = 0;
        std::int32_t delta = 0;
        std::uint32_t rcvtime = 0;
        std::uint32_t srctime = 0;
        double acceleration[3] = {0.0, 0.0, 0.0};
        double rotation[3] = {0.0, 0.0, 0.0};
        double temperature = -273.0;
        bool noData = true;
    };

    struct ActivityCounters {
        std::uint32_t pollCount;
        std::uint32_t processDataEnterCount;
        std::uint32_t processDataExitCount;
    };

    static constexpr int kMaxBody = 1024;

    // Built on first use; a construction that throws is tried again on the next call.
    static ImuSensorReader& getInstance();

    // Opens the device (throws std::runtime_error), binds the library's host callbacks.
    ImuSensorReader();
    ~ImuSensorReader() override;
    ImuSensorReader(const ImuSensorReader&) = delete;
    ImuSensorReader& operator=(const ImuSensorReader&) = delete;

    void run() override;

    bool init();
    void start();
    void stop();
    bool finalizeInit();
    bool checkXMController();
    void setCallbacks();
    bool readRespond();
    int getRespondFlen(const void* header);
    short getRespondType(unsigned char* frame, short* type);
    static int calcCrc16(const void* data, int size);
    bool hz100_present(pollfd& fd);
    static void imuDataCb(XMEscDataStructType type, int count, void* reader);
    static void inclinometerDataCb(XMEscDataStructType type, int count, void* reader);
    void setDebugMode(bool on);
    ImuInfo getIMUInfo() const;
    ImuDebugInfo getIMUDebugInfo(ImuDataSource source) const;
    bool imuFound() const { return _imuFound.load(); }
    static ActivityCounters getImuSensorReaderActivityCounters();

    // Steps of one read behind the transfers, on the reader thread after the transfer mutex is
    // released: checks the body's frames and hands them over with the receive time t (GPS ms of
    // week); false drops the read.
    bool handOverBody(unsigned char* body, int length, std::uint32_t t);
    // Where checked bodies go (the IMU controller unless a test replaces it).
    using ProcessDataFn = void (*)(unsigned char*, int, unsigned int);
    static void setProcessDataForTesting(ProcessDataFn fn);

    static std::atomic<std::uint32_t> _imu_sensor_reader_activity_poll_counter;
    static std::atomic<std::uint32_t> _xm_imu_controller_process_data_enter_counter;
    static std::atomic<std::uint32_t> _xm_imu_controller_process_data_exit_counter;

  private:
    void takeSamples(ImuDataSource source, int count);
    void periodicTrace(std::uint32_t t);
    // A board that has not answered by the end of finalizeInit is looked at again, at growing
    // intervals, until it answers or the reader stops.
    void identifyLater(std::chrono::steady_clock::time_point began);
    void stopIdentifying();

    spi::Spi _spi;
    std::mutex _transferMutex;
    ConfigUtil* _config;
    std::atomic<bool> _running{false};
    Poco::Logger* _logger;
    Poco::Thread _thread;
    std::atomic<bool> _debugMode{false};
    std::atomic<bool> _imuFound{false};
    ImuDebugInfo _imuDebugInfo;
    ImuDebugInfo _inclDebugInfo;
    mutable std::mutex _debugInfoMutex;  // the parser task updates, TOLK threads copy
    std::string _serialNumber = "undefined";
    std::string _fwVersion = "undefined";
    std::string _hwVersion = "undefined";
    mutable std::mutex _infoMutex;
    std::int32_t _readCount = 0;
    std::atomic<bool> _checkTimestamps{false};
    std::uint32_t _lastTimestamp = 0xFFFFFFFFu;
    std::thread _identifyThread;
    std::mutex _identifyMutex;
    std::condition_variable _identifyWake;
    bool _identifyStop = false;
};
