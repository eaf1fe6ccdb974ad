#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "positioningCorrectionSubsystem/lband/VeriposGnssReceiver.h"
#include "positioningCorrectionSubsystem/lband/wadiff/wadiff.h"

class MosaicControllerIF;
namespace Poco {
class Logger;
}

// The L-band correction service: the GNSS module's demodulator tuned to a service beam (by name,
// automatically the nearest one, or a satellite of the user's own), its bytes decoded into RTCM 2
// by the service decoder on a thread of its own, with its stations and beams kept in the
// configuration and a non-volatile file.
namespace LBAND {

enum ServiceEnum : std::int32_t {
    SERVICE_NONE = 0,
    SERVICE_TERRA = 2,
};

// Data rates 300 to 4800 bit/s; their symbol-rate texts are 609, 1219, 2438, 4876 and 9752.
enum SymbolRateEnum : std::int32_t {
    SYMBOL_RATE_609 = 0,
    SYMBOL_RATE_1219 = 1,
    SYMBOL_RATE_2438 = 2,
    SYMBOL_RATE_4876 = 3,
    SYMBOL_RATE_9752 = 4,
    SYMBOL_RATE_UNKNOWN = 5,
};

// The symbol rate of a data rate in bit/s; 5 for any other.
SymbolRateEnum symbolRateOfDataRate(unsigned dataRate);

struct MosaicLBandParams {
    unsigned frequency = 0;
    SymbolRateEnum symbolRate = SYMBOL_RATE_UNKNOWN;
    unsigned short sid = 0;
    unsigned short scramblerVector = 0;
};

struct MosaicLBandStatus {
    std::uint8_t lock = 0;             // nonzero: locked
    std::uint16_t signalQuality = 0;   // hundredths
    std::uint16_t signalNoiseRatio = 0;  // hundredths
    std::uint8_t bitErrorRate = 0;
};

// The service decoder's beam table as the L-band receiver chooses from it.
class IVeriposSatSelectorInterface {
  public:
    virtual ~IVeriposSatSelectorInterface() = default;
    virtual bool getBestSatellites(char* first, char* second, const char* const* blacklist, int count) = 0;
    virtual bool getSatelliteParamsByName(char* name, unsigned* frequency, SymbolRateEnum* rate, unsigned short* sid,
                                          unsigned short* scrambler) = 0;
    virtual bool getSatelliteParamsByIndex(int index, char* name, unsigned& frequency, SymbolRateEnum& rate,
                                           unsigned short& sid, unsigned short& scrambler, float& longitude) = 0;
};

class ILBandReceiver {
  public:
    virtual void setServicePar(ServiceEnum service) = 0;
    virtual ServiceEnum getServicePar() const = 0;
    virtual bool setSatellitePar(char* name) = 0;
    virtual const char* getSatellitePar() const = 0;
    virtual void setCustomFrequencyPar(unsigned frequency) = 0;
    virtual void setCustomSymbolRatePar(SymbolRateEnum rate) = 0;
    virtual void setCustomSIDPar(unsigned short sid) = 0;
    virtual void setCustomScramblerVectorPar(unsigned short scrambler) = 0;
    virtual unsigned getCustomFrequencyPar() const = 0;
    virtual SymbolRateEnum getCustomSymbolRatePar() const = 0;
    virtual unsigned short getCustomSIDPar() const = 0;
    virtual unsigned short getCustomScramblerVectorPar() const = 0;
    virtual unsigned getSatelliteFrequencyPar() const = 0;
    virtual SymbolRateEnum getSatelliteSymbolRatePar() const = 0;
    virtual unsigned short getSatelliteSIDPar() const = 0;
    virtual unsigned short getSatelliteScramblerVectorPar() const = 0;
    virtual void setSearchSpanPar(unsigned span) = 0;
    virtual void setFrequencyGuidedLoopPar(bool on) = 0;
    virtual void setSpectrumPar(bool on) = 0;
    virtual unsigned getSearchSpanPar() const = 0;
    virtual bool getFrequencyGuidedLoopPar() const = 0;
    virtual bool getSpectrumPar() const = 0;
    virtual unsigned getCurrentFrequency() const = 0;
    virtual float getSignalQuality() const = 0;
    virtual float getSignalNoiseRatio() const = 0;
    virtual unsigned char getBitErrorRate() const = 0;
    virtual int getPLLStatus() const = 0;
    virtual int getMsgAge() const = 0;
    virtual unsigned short getReceivedSID() const = 0;
    virtual int getLockStatus() const = 0;
    virtual void setService(ServiceEnum service) = 0;
    virtual ServiceEnum getService() const = 0;
    virtual void enableReceiver(bool on) = 0;
    virtual void setSatelliteFrequency(unsigned frequency) = 0;
    virtual void setSatelliteSymbolRate(SymbolRateEnum rate) = 0;
    virtual void setSatelliteSID(unsigned short sid) = 0;
    virtual void setSatelliteScramblerVector(unsigned short scrambler) = 0;
    virtual void setSearchSpan(unsigned span) = 0;
    virtual void setFrequencyGuidedLoop(bool on) = 0;
    virtual void setSpectrum(bool on) = 0;

  protected:
    ~ILBandReceiver() = default;
};

// The L-band settings and the satellite choice; the binding to a demodulator derives from it.
class LBandReceiver : public ILBandReceiver {
  public:
    static constexpr std::size_t kSatNameLength = 20;
    static constexpr int kBlacklistSize = 8;

    explicit LBandReceiver(IVeriposSatSelectorInterface& selector);
    virtual ~LBandReceiver() = default;

    // Reads the par.lband keys and applies the service.
    void startupInit();
    bool _setSatellitePar(char* name, bool keepName);

    void setServicePar(ServiceEnum service) override;
    ServiceEnum getServicePar() const override { return _service; }
    bool setSatellitePar(char* name) override;
    const char* getSatellitePar() const override { return _satName; }
    void setCustomFrequencyPar(unsigned frequency) override;
    void setCustomSymbolRatePar(SymbolRateEnum rate) override;
    void setCustomSIDPar(unsigned short sid) override;
    void setCustomScramblerVectorPar(unsigned short scrambler) override;
    unsigned getCustomFrequencyPar() const override { return _custom.frequency; }
    SymbolRateEnum getCustomSymbolRatePar() const override { return _custom.symbolRate; }
    unsigned short getCustomSIDPar() const override { return _custom.sid; }
    unsigned short getCustomScramblerVectorPar() const override { return _custom.scramblerVector; }
    unsigned getSatelliteFrequencyPar() const override { return _applied.frequency; }
    SymbolRateEnum getSatelliteSymbolRatePar() const override { return _applied.symbolRate; }
    unsigned short getSatelliteSIDPar() const override { return _applied.sid; }
    unsigned short getSatelliteScramblerVectorPar() const override { return _applied.scramblerVector; }
    void setSearchSpanPar(unsigned span) override;
    void setFrequencyGuidedLoopPar(bool on) override;
    void setSpectrumPar(bool on) override;
    unsigned getSearchSpanPar() const override { return _searchSpan; }
    bool getFrequencyGuidedLoopPar() const override { return _frequencyGuidedLoop; }
    bool getSpectrumPar() const override { return _spectrum; }
    void setService(ServiceEnum service) override;
    ServiceEnum getService() const override { return SERVICE_NONE; }

    void setSatelliteFrequencyPar(unsigned frequency);
    void setSatelliteSymbolRatePar(SymbolRateEnum rate);
    void setSatelliteSIDPar(unsigned short sid);
    void setSatelliteScramblerVectorPar(unsigned short scrambler);

    void checkSatStatus();
    void setCheckInterval(unsigned seconds);
    unsigned getCheckInterval() const;
    // At most 20 characters and a terminator into `out` (21 bytes).
    void getSelectedSat(char* out) const;
    void setBlacklistSat(const char* const* names, int count);
    int getBlacklistSat(const char** out) const;
    // Whether the user satellite's parameters are the applied ones.
    bool userMode() const { return _userMode; }

    // The correction stream and encrypted-corrections switches, assigned by the set handlers.
    std::atomic<bool> useStream{false};
    std::atomic<bool> useCrypt{false};

  protected:
    // Under the selection lock.
    void checkSatStatusLocked();

  private:
    void apply(const MosaicLBandParams& params);

    ServiceEnum _service = SERVICE_NONE;
    char _satName[kSatNameLength + 1] = {};
    MosaicLBandParams _custom{0, SYMBOL_RATE_609, 0, 0};
    MosaicLBandParams _applied{0, SYMBOL_RATE_609, 0, 0};
    unsigned _searchSpan = 0;
    bool _frequencyGuidedLoop = false;
    bool _spectrum = false;
    bool _userMode = false;
    mutable std::mutex _selectionMutex;
    std::mutex _paramMutex;
    char _candidates[2][kSatNameLength + 1] = {};
    int _current = 0;  // the candidate slot in use
    bool _alternateAvailable = false;
    int _checkInterval = 0;
    int _elapsed = 0;
    bool _fallbackPending = false;
    char _blacklist[kBlacklistSize][kSatNameLength + 1] = {};
    int _blacklistCount = 0;
    bool _justSelected = false;
    IVeriposSatSelectorInterface& _selector;
};

// The binding to this receiver's GNSS module: "slbb", "slcs" and "slsm" commands, and the status
// the module's L-band blocks report.
class QuorLBandReceiver : public LBandReceiver {
  public:
    explicit QuorLBandReceiver(IVeriposSatSelectorInterface& selector);
    virtual ~QuorLBandReceiver() = default;

    unsigned getCurrentFrequency() const override;
    float getSignalQuality() const override;
    float getSignalNoiseRatio() const override;
    unsigned char getBitErrorRate() const override;
    int getPLLStatus() const override { return 3; }
    int getMsgAge() const override { return 0; }
    unsigned short getReceivedSID() const override;
    int getLockStatus() const override;
    void enableReceiver(bool on) override;
    void setSatelliteFrequency(unsigned frequency) override;
    void setSatelliteSymbolRate(SymbolRateEnum rate) override;
    void setSatelliteSID(unsigned short sid) override;
    void setSatelliteScramblerVector(unsigned short scrambler) override;
    void setSearchSpan(unsigned) override {}
    void setFrequencyGuidedLoop(bool) override {}
    void setSpectrum(bool) override {}

    void getParams(MosaicLBandParams& params) const;
    void setStatusParams(const MosaicLBandStatus& status);
    // Once a second with the GPS second of the week: the periodic status check.
    void searchLband(unsigned timeOfWeek);
    void setBandBeamFrq(unsigned frequency);
    void setMsgAge(unsigned short age);
    void getBandBeamParams(unsigned short& age, unsigned& frequency) const;

    // The module the commands go to; none: the running application's.
    void setModuleInterface(MosaicControllerIF* module) { _module = module; }
    // Whether the module's SBF stream of the L-band blocks is on.
    bool blockStreamOn() const { return _streamOn.load(); }

  private:
    MosaicControllerIF* module() const;
    void switchBlockStream(MosaicControllerIF& module, bool on);

    mutable std::mutex _bindingMutex;
    unsigned short _receivedSid = 0;
    short _msgAge = 0;
    unsigned _beamFrequency = 0;
    MosaicLBandParams _pushed;
    MosaicLBandStatus _status;
    unsigned _lastSearch = 0;
    MosaicControllerIF* _module = nullptr;
    std::atomic<bool> _streamOn{false};
};

// The receiver's work at each position: the second start-up at the first valid one and the periodic
// status check. Both may send module commands and wait for their replies, so they run on a thread
// of their own and the SBF thread that reports the positions only leaves the latest one here.
class LBandPositionDriver {
  public:
    explicit LBandPositionDriver(QuorLBandReceiver& receiver);
    ~LBandPositionDriver();
    LBandPositionDriver(const LBandPositionDriver&) = delete;
    LBandPositionDriver& operator=(const LBandPositionDriver&) = delete;

    void start();
    // Waits for the work under way; what is left is dropped.
    void stop();
    // A whole second of the GPS week with a position; firstValid at the first valid one.
    void post(unsigned secondOfWeek, bool firstValid);
    // Work taken and done, for tests that wait for it.
    std::uint64_t rounds() const { return _rounds.load(); }

  private:
    void run();
    void search(unsigned second);

    QuorLBandReceiver& _receiver;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
    bool _startupPending = false;
    bool _secondPending = false;
    unsigned _second = 0;
    // The worker's own: the second of the last searchLband call.
    bool _searched = false;
    unsigned _lastSearch = 0;
    std::atomic<std::uint64_t> _rounds{0};
    std::thread _thread;
};

// The decoder library with its work area and input buffer, and the satellite questions answered
// from its beam table. Every call into the library is made under the decoder lock.
class VeriposDecoder : public IVeriposSatSelectorInterface {
  public:
    static constexpr unsigned kWorkAreaSize = 65536;
    static constexpr unsigned kInputSize = 4096;

    explicit VeriposDecoder(Poco::Logger& logger);
    ~VeriposDecoder() override = default;

    bool initVeripos();
    // Under `lock()`: the input buffer and one decoding step over it.
    void putData(const unsigned char* data, unsigned int length);
    void processData();
    std::mutex& lock() const { return _lock; }
    unsigned pending() const { return _fill; }

    bool setBeam(unsigned int number);
    bool setStation(unsigned int stream, const std::string& list);
    bool setUserBeam(unsigned int frequency, unsigned int dataRate, const std::string& name,
                     const std::string& regionId, float longitude, bool access);
    std::string getVersionStr() const;
    bool getBestSatellites(char* first, char* second, const char* const* blacklist, int count) override;
    bool getSatelliteParamsByName(char* name, unsigned* frequency, SymbolRateEnum* rate, unsigned short* sid,
                                  unsigned short* scrambler) override;
    bool getSatelliteParamsByIndex(int index, char* name, unsigned& frequency, SymbolRateEnum& rate,
                                   unsigned short& sid, unsigned short& scrambler, float& longitude) override;

    void setOpened(bool opened) { _opened = opened; }
    bool isOpened() const { return _opened.load(); }
    // Under `lock()`: the open library (tests).
    wadiff_s* handle() const { return _handle; }

  private:
    // A copy of the library's table under the decoder lock; false while the library is not open.
    bool readBeamTable(beamTable_s& table);

    Poco::Logger& _logger;
    std::uintptr_t _environment = 0;
    wadiff_s* _handle = nullptr;
    alignas(16) unsigned char _workArea[kWorkAreaSize] = {};
    unsigned char _input[kInputSize] = {};
    unsigned _fill = 0;
    std::atomic<bool> _opened{false};
    mutable std::mutex _lock;
};

class IVeriposConfigInterface {
  public:
    virtual ~IVeriposConfigInterface() = default;
    virtual bool setStation(unsigned int stream, const std::string& list) = 0;
    virtual bool setBeam(unsigned int number) = 0;
    virtual bool setUserBeam(unsigned int frequency, unsigned int dataRate, const std::string& name,
                             const std::string& regionId, float longitude, bool access) = 0;
    virtual void resetConfig() = 0;
    virtual std::string getStation(unsigned int stream) const = 0;
    // The bubble flag of the set tree: kept in its key.
    virtual bool setBubble(bool bubble) = 0;
};

// The service's settings in the configuration: the station lists, the beam in use, a user beam.
class VeriposConfig : public IVeriposConfigInterface {
  public:
    VeriposConfig(VeriposDecoder& decoder, Poco::Logger& logger);

    bool setStation(unsigned int stream, const std::string& list) override;
    bool setBeam(unsigned int number) override;
    bool setUserBeam(unsigned int frequency, unsigned int dataRate, const std::string& name,
                     const std::string& regionId, float longitude, bool access) override;
    void resetConfig() override;
    std::string getStation(unsigned int stream) const override;
    bool setBubble(bool bubble) override;

    bool loadStation(unsigned int stream);
    bool loadSavedBeam();
    bool loadUserBeam();

  private:
    VeriposDecoder& _decoder;
    Poco::Logger& _logger;
    mutable std::mutex _listMutex;
    std::string _stations[2];
};

// The service: the decoder on its own thread, woken by input or every 2 s, and a clock thread that
// gives the library its time.
class VeriposService {
  public:
    VeriposService();
    virtual ~VeriposService();
    VeriposService(const VeriposService&) = delete;
    VeriposService& operator=(const VeriposService&) = delete;

    void start();
    void stop();
    void putData(const unsigned char* data, unsigned int length);
    bool isEnabled() const { return _decoder.isOpened(); }
    std::uint32_t getStatus();
    std::string getVersionStr() const;
    IGnssToVeriposInterface* getReceiverInterface() { return VeriposGnssReceiver::getInstance(); }
    IVeriposConfigInterface* getConfigInterface() { return &_config; }
    VeriposDecoder* getDecoderInterface() { return &_decoder; }
    VeriposConfig& config() { return _config; }
    std::uint32_t serialNumber() const { return _serial; }

  private:
    void runVeripos();
    void runClock();
    void processData();
    bool checkVrpsLibStatus();
    void wake();
    bool waitWake(int timeoutMs);

    std::atomic<bool> _running{false};
    std::atomic<bool> _ready{false};
    Poco::Logger& _logger;
    std::thread _decoding;
    std::thread _clock;
    std::mutex _signalMutex;
    std::condition_variable _signal;
    bool _wakePending = false;
    bool _startDone = false;
    VeriposDecoder _decoder;
    VeriposConfig _config;
    wadiff_status_s _status{};
    bool _locked = false;
    bool _previouslyLocked = false;
    bool _lockLost = false;
    std::int64_t _lastRefreshUs = 0;
    std::uint32_t _serial = 0;
};

}  // namespace LBAND
