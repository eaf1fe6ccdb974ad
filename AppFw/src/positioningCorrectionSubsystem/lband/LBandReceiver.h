#pragma once

#include <atomic>
#include <mutex>
#include <string>

class ConfigUtil;

// The L-band correction reception's settings: the service, the satellite (by name, automatic, or
// the user satellite with its own parameters), the search span and the status-check interval.
// This board has no L-band demodulator and no correction-service decoder yet, so the receiver
// keeps what it is told and refuses only what would need the decoder.
namespace LBAND {

enum ServiceEnum : int {
    SERVICE_NONE = 0,
    SERVICE_TERRA = 2,
};

// Symbol rates of the user satellite: 609, 1219, 2438, 4876 and 9752 baud.
enum SymbolRateEnum : int {
    SYMBOL_RATE_609 = 0,
    SYMBOL_RATE_1219 = 1,
    SYMBOL_RATE_2438 = 2,
    SYMBOL_RATE_4876 = 3,
    SYMBOL_RATE_9752 = 4,
};

class LBandReceiver {
  public:
    static constexpr std::size_t kSatNameLength = 20;

    virtual ~LBandReceiver() = default;

    // Service 0 switches the demodulator off; service 2 applies the satellite selection again.
    void setServicePar(ServiceEnum service);
    // Nonzero when the selection is taken: the current name (other than "auto"), "user", or,
    // under service 2, "auto" or a satellite the correction decoder knows.
    int setSatellitePar(char* name);
    void setCheckInterval(unsigned seconds);
    void setSearchSpanPar(unsigned span);
    void setCustomFrequencyPar(unsigned hz);
    void setCustomSymbolRatePar(SymbolRateEnum rate);
    void setCustomSIDPar(unsigned short sid);
    void setCustomScramblerVectorPar(unsigned short vector);

    ServiceEnum service() const;
    std::string satellite() const;
    unsigned checkInterval() const;
    unsigned searchSpan() const;
    unsigned customFrequency() const;
    SymbolRateEnum customSymbolRate() const;
    unsigned short customSid() const;
    unsigned short customScramblerVector() const;

    // The names the print tree reads them by.
    ServiceEnum getServicePar() const { return service(); }
    std::string getSatellitePar() const { return satellite(); }
    unsigned getCheckInterval() const { return checkInterval(); }
    unsigned getSearchSpanPar() const { return searchSpan(); }
    // The satellite in use into `name` (at most `size` characters, NUL-filled): the user's choice,
    // or the one automatic mode chose, none while it has chosen none.
    void getSelectedSat(char* name, std::size_t size) const;
    // The parameters last applied to the demodulator; none is applied here, so all zero.
    unsigned getSatelliteFrequencyPar() const { return 0; }
    SymbolRateEnum getSatelliteSymbolRatePar() const { return SYMBOL_RATE_609; }
    unsigned short getSatelliteSIDPar() const { return 0; }
    unsigned short getSatelliteScramblerVectorPar() const { return 0; }
    unsigned getCustomFrequencyPar() const { return customFrequency(); }
    SymbolRateEnum getCustomSymbolRatePar() const { return customSymbolRate(); }
    unsigned short getCustomSIDPar() const { return customSid(); }
    unsigned short getCustomScramblerVectorPar() const { return customScramblerVector(); }

    // The correction stream and encrypted-corrections switches, assigned directly.
    std::atomic<bool> useStream{false};
    std::atomic<bool> useCrypt{false};

  protected:
    // Whether the correction-service decoder knows the satellite; none runs here.
    virtual bool decoderKnowsSatellite(const std::string& /*name*/) const { return false; }

    mutable std::mutex _mutex;
    ServiceEnum _service = SERVICE_NONE;
    std::string _satellite;
    unsigned _checkInterval = 0;
    unsigned _searchSpan = 0;
    unsigned _frequency = 0;
    SymbolRateEnum _symbolRate = SYMBOL_RATE_2438;
    unsigned short _sid = 0;
    unsigned short _scramblerVector = 0;
};

// The receiver of this board, loaded from the "par.lband" keys at start.
class QuorLBandReceiver : public LBandReceiver {
  public:
    void load(ConfigUtil& config);

    // The demodulator's live status, each read whole under the status lock. No demodulator runs
    // on this board yet: unlocked, every reading zero.
    unsigned getCurrentFrequency() const;
    float getSignalQuality() const;
    float getSignalNoiseRatio() const;
    unsigned char getBitErrorRate() const;
    unsigned short getReceivedSID() const;
    int getLockStatus() const;

  private:
    mutable std::mutex _statusMutex;
    unsigned _currentFrequency = 0;
    float _signalQuality = 0.0f;
    float _signalNoiseRatio = 0.0f;
    unsigned char _bitErrorRate = 0;
    unsigned short _receivedSid = 0;
    int _lock = 0;
};

// The correction decoder's beam table.
class IVeriposSatSelectorInterface {
  public:
    virtual ~IVeriposSatSelectorInterface() = default;
    // Entry `index` of the beam table; false past its end and while the decoder is not open.
    virtual bool getSatelliteParamsByIndex(unsigned index, char* name, unsigned& frequency, SymbolRateEnum& rate,
                                           unsigned short& sid, unsigned short& scramblerVector,
                                           double& longitude) = 0;
};

// No correction decoder runs on this board yet: never open, no beam.
class VeriposDecoder : public IVeriposSatSelectorInterface {
  public:
    bool getSatelliteParamsByIndex(unsigned, char*, unsigned&, SymbolRateEnum&, unsigned short&, unsigned short&,
                                   double&) override {
        return false;
    }
};

// The correction-service decoder's configuration.
class IVeriposConfigInterface {
  public:
    virtual ~IVeriposConfigInterface() = default;
    // Index 1 or 2; the decoder must accept the station.
    virtual bool setStation(unsigned index, const std::string& name) = 0;
    // The decoder must accept the beam.
    virtual bool setBeam(unsigned beam) = 0;
    virtual bool setBubble(bool bubble) = 0;
    // Every key of the service back to its default.
    virtual void resetConfig() = 0;
    // A copy of station list 1 or 2.
    virtual std::string getStation(unsigned index) const = 0;
};

// Without a decoder no beam or station is accepted; the bubble flag is kept in its key.
class VeriposConfig : public IVeriposConfigInterface {
  public:
    bool setStation(unsigned index, const std::string& name) override;
    bool setBeam(unsigned beam) override;
    bool setBubble(bool bubble) override;
    void resetConfig() override;
    // From its key (par.vps.dec.sts._1 or _2); empty when there is none.
    std::string getStation(unsigned index) const override;
};

class VeriposService {
  public:
    IVeriposConfigInterface* getConfigInterface() { return &_config; }
    IVeriposSatSelectorInterface* getDecoderInterface() { return &_decoder; }

  private:
    VeriposConfig _config;
    VeriposDecoder _decoder;
};

}  // namespace LBAND
