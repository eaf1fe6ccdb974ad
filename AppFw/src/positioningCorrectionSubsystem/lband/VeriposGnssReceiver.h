#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "positioningCorrectionSubsystem/lband/wadiff/wadiff.h"

namespace Poco {
class Logger;
}

namespace LBAND {

// Stream 1's stations until the configuration names others: seventeen four-digit numbers.
inline constexpr const char* kDefaultStationList =
    "0081+0082+0080+0077+0079+0083+0062+0063+0064+0090+0089+0091+0092+0093+0094+0095+0099";

// The correction decoder's view of its host; each operation answers the wadenv_ entry point of
// the same name.
class IVeriposToGnssInterface {
  public:
    virtual ~IVeriposToGnssInterface() = default;
    virtual void wadenv_sendRTCM1(wadenv_s*, const void* data, unsigned int length) = 0;
    virtual void wadenv_sendRTCM2(wadenv_s*, const void* data, unsigned int length) = 0;
    virtual void wadenv_sendMessage(wadenv_s*, const void* text, unsigned int length) = 0;
    virtual int wadenv_writeNvData(wadenv_s*, unsigned int address, const void* data, unsigned int length) = 0;
    virtual int wadenv_readNvData(wadenv_s*, unsigned int address, void* data, unsigned int length) = 0;
    virtual void wadenv_getSerialNumber(wadenv_s*, unsigned int* serial) = 0;
    virtual void wadenv_setStatus(wadenv_s*, const wadiff_status_s* status) = 0;
    virtual void wadenv_updateBeamTable(wadenv_s*, beamTable_s* table) = 0;
    virtual int wadenv_getPosition(wadenv_s*, wadenv_position_s* position, unsigned int* age) = 0;
    virtual int wadenv_getStations(wadenv_s*, int stream, char* buffer, unsigned int size) = 0;
    virtual unsigned int wadenv_getTime() = 0;
    virtual int wadenv_printf(const char* text) = 0;
};

// The receiver's side: the position once per whole second of PVT output and the RTCM 2 sink.
class IGnssToVeriposInterface {
  public:
    virtual ~IGnssToVeriposInterface() = default;
    virtual void setPosition(int mode, int hour, int minute, int second, double latitude, double longitude,
                             double height, int svCount) = 0;
    virtual void setRtcmDecoder(std::function<void(const unsigned char*, unsigned int)> decoder) = 0;
};

// The one environment of the process.
class VeriposGnssReceiver : public IVeriposToGnssInterface, public IGnssToVeriposInterface {
  public:
    static VeriposGnssReceiver* getInstance();

    void wadenv_sendRTCM1(wadenv_s*, const void* data, unsigned int length) override;
    void wadenv_sendRTCM2(wadenv_s*, const void*, unsigned int) override {}
    void wadenv_sendMessage(wadenv_s*, const void* text, unsigned int length) override;
    int wadenv_writeNvData(wadenv_s*, unsigned int address, const void* data, unsigned int length) override;
    int wadenv_readNvData(wadenv_s*, unsigned int address, void* data, unsigned int length) override;
    void wadenv_getSerialNumber(wadenv_s*, unsigned int* serial) override;
    void wadenv_setStatus(wadenv_s*, const wadiff_status_s* status) override;
    void wadenv_updateBeamTable(wadenv_s*, beamTable_s* table) override;
    int wadenv_getPosition(wadenv_s*, wadenv_position_s* position, unsigned int* age) override;
    int wadenv_getStations(wadenv_s*, int stream, char* buffer, unsigned int size) override;
    unsigned int wadenv_getTime() override;
    int wadenv_printf(const char* text) override;

    void setPosition(int mode, int hour, int minute, int second, double latitude, double longitude, double height,
                     int svCount) override;
    void setRtcmDecoder(std::function<void(const unsigned char*, unsigned int)> decoder) override;

    void setSerialNumber(unsigned int serial) { _serial = serial; }
    unsigned int serialNumber() const { return _serial; }
    bool vrps_getStatus(wadiff_status_s* status) const;
    std::optional<float> getLongitude() const;
    void setStations(unsigned int index, const char* list);
    const char* getStations(unsigned int index) const;
    void fillPosition(bool isLongitude, double angle);
    // The binding's clock thread: 100 ms a tick.
    void addMilliseconds(unsigned int ms) { _clock.fetch_add(ms); }
    const std::string& nvFilePath() const { return _nvPath; }
    // Beam-table updates and over-air texts the decoder has announced.
    int beamTableUpdateCount() const { return _beamTableUpdates.load(); }
    int textMessageCount() const { return _textMessages.load(); }
    // The stored position (tests).
    wadenv_position_s position() const;
    // Back to the state after construction, the clock kept (tests).
    void resetForTesting();

  private:
    VeriposGnssReceiver();
    void fillPositionLocked(bool isLongitude, double angle);

    std::atomic<unsigned int> _clock{0};
    std::atomic<int> _beamTableUpdates{0};
    std::atomic<int> _textMessages{0};
    std::function<void(const unsigned char*, unsigned int)> _rtcm;
    Poco::Logger& _logger;
    mutable std::mutex _mutex;
    wadiff_status_s _status{};
    wadenv_position_s _position{};
    char _stations[2][201] = {};
    bool _positionSet = false;
    std::optional<float> _longitude;
    unsigned int _serial = 0;
    std::string _nvPath;
    // Serialises the whole-file reads and rewrites of the non-volatile file.
    std::mutex _nvMutex;
};

}  // namespace LBAND
