#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "positioningCorrectionSubsystem/params/RtkConfigManager.h"
#include "tolkInterpreter/TolkType.h"
#include "ztk/main/ztk/measurements/pppEngineParams.h"

// The parameter objects of the receiver's own positioning engines, as the command language sets
// and prints them.

namespace ppp {

// The TOLK side of a PPP engine's parameters (slot order as the engines' callers expect).
class IPppTolkControl {
  public:
    // Sets `name` (the path below /par/pos/ppp/ or /pppb/) and writes its key; err 0, 3 for an
    // unknown name, 7 for a value of the wrong kind or range.
    virtual std::string setPar(const std::string& name, const tolk::type& value, int& err) = 0;
    // The parameter named by `path`, or all as one list for "" and ":on"; 3 for an unknown name.
    virtual int printPar(const std::string& path, std::string& out) = 0;
    // "{", the names under `path` joined by ",", "}".
    virtual int listPar(const std::string& path, std::string& out) const = 0;
    // Switches the engine for a positioning mode; true when it is on afterwards.
    virtual bool setPppMode(std::string_view mode) = 0;
    virtual ~IPppTolkControl() = default;
    virtual void reset() = 0;
    virtual void loadParams() = 0;
    virtual void setDynamicParams() = 0;
};

// Reads a {W84, latitude, longitude, height} value into degrees and metres; false with the error.
// The command side lends it (the parameter objects cannot link the command handlers).
using CoordinateReader = std::function<bool(const tolk::type&, double&, double&, double&, int&)>;
void setCoordinateReader(CoordinateReader reader);
// The seed text the setter stores, {W84,N..d..m..s,E..d..m..s,height}, as degrees and metres.
bool readStoredSeed(const std::string& text, double geo[3]);

// The settings record of one PPP engine, its keys under par.pos.ppp (rover) or par.pos.pppb (base),
// the engine's on/off state and the switches of its correction callbacks. One lock guards it.
class PppParams : public IPppTolkControl {
  public:
    std::string setPar(const std::string& name, const tolk::type& value, int& err) override;
    int printPar(const std::string& path, std::string& out) override;
    int listPar(const std::string& path, std::string& out) const override;
    bool setPppMode(std::string_view mode) override;
    void reset() override;
    void loadParams() override;
    void setDynamicParams() override;

    // Called (outside the lock) after every switch of the engine's mode and every change of its source.
    void setModeListener(std::function<void(bool on)> listener);
    // The record for the engine; true once after each change.
    bool takeChanged(pppEngineParams& out);
    pppEngineParams params() const;
    bool isOn() const { return _on.load(); }
    // A full reset asked by switching on; true once.
    bool takeFullReset() { return _fullReset.exchange(false); }
    // "pp" or "pr" while the rover engine is on; empty otherwise.
    std::string mode() const;
    int source() const;
    bool tropo() const;
    bool satPcv() const;
    // The key of a parameter name ("snr/gps/0" gives "par.pos.ppp.snr.gps._0").
    std::string keyOf(const std::string& name) const;
    std::vector<std::string> names() const;
    static const std::vector<std::string>& sourceNames();

    struct Entry;

  protected:
    PppParams(const char* prefix, bool base);
    PppParams() : PppParams("par.pos.ppp.", false) {}

  private:
    static const std::vector<Entry>& entries(bool base);
    const Entry* find(const std::string& name) const;
    std::string printLocked(const Entry& e) const;
    int applyLocked(const Entry& e, const tolk::type& value, bool bounded);
    void resetLocked();
    void notifyListener();

    const std::string _prefix;
    const bool _base;
    mutable std::mutex _mutex;
    pppEngineParams _params;
    bool _tropo = false;
    bool _satPcv = false;
    std::string _seedText;
    std::string _mode;
    std::atomic<bool> _on{false};
    std::atomic<bool> _changed{true};
    std::atomic<bool> _fullReset{false};
    std::mutex _listenerMutex;
    std::function<void(bool)> _listener;
};

// Rover: on in "pp" and "pr", with a seed of its own.
class PppRoverParams : public PppParams {
  public:
    PppRoverParams() : PppParams("par.pos.ppp.", false) {}
};
// Base: on in "pr" only, estimating the base position.
class PppBaseParams : public PppParams {
  public:
    PppBaseParams() : PppParams("par.pos.pppb.", true) {}
};

}  // namespace ppp

namespace positioning {

// The objects the positioning subsystem owns, for the print tree (which cannot link the
// subsystem). Until it registers its own (and after it leaves) process-wide stand-ins answer; the
// RTK stand-in loads the stored parameters on its first use.
struct ParamObjects {
    RtkConfigManager* rtk = nullptr;
    ppp::PppParams* pppRover = nullptr;
    ppp::PppParams* pppBase = nullptr;
};
void setParamObjects(const ParamObjects& objects);
ParamObjects paramObjects();

}  // namespace positioning
