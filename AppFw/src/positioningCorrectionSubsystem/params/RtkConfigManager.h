#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/EngineParams.h"

class ConfigUtil;
namespace tolk {
class type;
}

// The positioning subsystem's two switches that RTK commands reach: the own RTK solution in
// place of the module's, and the RTK debug output.
class RtkSwitches {
  public:
    virtual ~RtkSwitches() = default;
    virtual void setReplaceRTKmode(bool on) = 0;
    virtual bool isReplaceRTKmode() const = 0;
    virtual void setRtkDebugOutput(bool on) = 0;
    virtual bool isRtkDebugOutput() const = 0;
};

// The switches kept here while no subsystem lends its own. The replace switch is written by the
// command thread and read by the SBF thread without a lock.
class RtkOwnSwitches : public RtkSwitches {
  public:
    void setReplaceRTKmode(bool on) override { _replace.store(on); }
    bool isReplaceRTKmode() const override { return _replace.load(); }
    void setRtkDebugOutput(bool on) override { _debug.store(on); }
    bool isRtkDebugOutput() const override { return _debug.load(); }

  private:
    std::atomic<bool> _replace{false};
    std::atomic<bool> _debug{false};
};

// The own RTK engine's parameters: a working set that commands and loading write, and a published
// copy that the engine reads. Keys under par.pos.rtk. and par.pos.pd.
class RtkConfigManager {
  public:
    RtkConfigManager();
    RtkConfigManager(const RtkConfigManager&) = delete;
    RtkConfigManager& operator=(const RtkConfigManager&) = delete;

    // Reads every loaded parameter into the working set and publishes it.
    void loadParams();
    // The published set, republished first when a command changed the working set. Call it, and
    // use the set it returns, only with the RTK path's mutex held: the fast and slow runs then
    // never see it change under them. A published reset or distance restart is lowered again in
    // the working set, so the engine sees each request as one rise.
    const EngineParamsExtended& getEngineParams();

    // Where `internal` and `debug/output` go; null gives back the manager's own switches.
    void setSwitches(RtkSwitches* switches);
    RtkSwitches& switches() const { return *_switches.load(); }

    // Command entry points: `path` below /par/pos/rtk (or /par/pos/pd). `err` gets 0 or the TOLK
    // error number; the text is always empty.
    std::string setPar(const std::string& path, const tolk::type& value, int& err);
    std::string setParPd(const std::string& path, const tolk::type& value, int& err);
    // 0 with `out` replaced, 1 (out untouched) for a path not in the table.
    int printPar(const std::string& path, std::string& out) const;
    int printParPd(const std::string& path, std::string& out) const;

    // Per-kind setters: validate, write the key (slashes become dots), then store the field.
    int setBoolPar(const std::string& key, const tolk::type& value, bool& field);
    int setIntPar(const std::string& key, const tolk::type& value, int min, int max, int& field);
    int setDoublePar(const std::string& key, const tolk::type& value, double min, double max, double& field);
    // Validates a word and writes it; the caller stores the index.
    int extractEnumPar(const std::string& key, const tolk::type& value, const std::vector<std::string>& words,
                       int& index);

    int setParPosRtkMeasuresBdsB2Mode(const std::string& key, const tolk::type& value);
    int setParPosRtkMeasuresBdsB2S(const std::string& key, const tolk::type& value);
    int setParPosRtkMeasuresGalE5Mode(const std::string& key, const tolk::type& value);
    int setParPosRtkDynamic(const std::string& key, const tolk::type& value);
    int setParPosRtkLane(const std::string& key, const tolk::type& value);
    int setParPosRtkPosm(const std::string& key, const tolk::type& value);
    int setParPosRtkDistMode(const std::string& key, const tolk::type& value);
    int setParPosPdReset(const std::string& key, const tolk::type& value);
    int setParPosPdMode(const std::string& key, const tolk::type& value);
    int setParPosPdBasePeriod(const std::string& key, const tolk::type& value);
    int setInternalRtkMode(const std::string& key, const tolk::type& value);
    int setParRtkDebugOutput(const std::string& key, const tolk::type& value);

    std::string getBoolPar(const bool& field) const;
    std::string getBoolParNoLock(const bool& field) const;
    std::string getParPosRtkMeasuresBdsB2Mode() const;
    std::string getParPosRtkMeasuresGalE5Mode() const;
    std::string getParPosConfidence() const;
    std::string getParPosRtkDynamic() const;
    std::string getParPosRtkLane() const;
    std::string getParPosRtkPosm() const;
    std::string getParPosRtkSec() const;
    std::string getParPosAflevel() const;
    std::string getParPosPdMode() const;
    std::string getParPosPdBasePeriod() const;
    std::string getParPosRtkMeasuresBdsB2S() const;
    std::string getInternalRtkMode() const;
    std::string getParRtkDebugOutput() const;

    // Loaders of the parameters with a rule of their own; the caller holds the mutex.
    void readParPosRtkMeasuresBdsB2S(ConfigUtil& config);
    void readParPosRtkMeasuresDynamic(ConfigUtil& config);
    void readParPosRtkLane(ConfigUtil& config);
    void readParPosRtkPosm(ConfigUtil& config);
    void readParPosPdMode(ConfigUtil& config);
    void readParPosPdBasePeriod(ConfigUtil& config);

    // The working set as a print sees it (a copy, under the mutex).
    EngineParamsExtended working() const;
    bool changed() const { return _changed.load(); }

    // Real parameters print with 15 decimals, trailing zeros and a bare point removed.
    static std::string realText(double value);

    // The word lists of the word parameters.
    static const std::vector<std::string>& b2ModeWords();
    static const std::vector<std::string>& e5ModeWords();
    static const std::vector<std::string>& b2sEndings();
    static const std::vector<std::string>& confidenceWords();
    static const std::vector<std::string>& dynamicsWords();
    static const std::vector<std::string>& secWords();
    static const std::vector<std::string>& laneWords();
    static const std::vector<std::string>& posmWords();
    static const std::vector<std::string>& aflevelWords();
    static const std::vector<std::string>& pdModeWords();

    struct Entry;

  private:
    // A word validated and written, then stored into the working set by `store` under the mutex.
    template <class Store>
    int setWord(const std::string& key, const tolk::type& value, const std::vector<std::string>& words,
                Store store) {
        int index = 0;
        if (const int e = extractEnumPar(key, value, words, index))
            return e;
        std::lock_guard<std::mutex> lock(_mutex);
        store(_working, index);
        return 0;
    }
    // The dispatch tables, built once; their handlers take the manager they act on.
    static const Entry* find(bool pd, const std::string& path);
    int setIn(bool pd, const std::string& path, const tolk::type& value);
    int printIn(bool pd, const std::string& path, std::string& out) const;
    void publish();
    static std::string storeKey(const std::string& key);

    EngineParamsExtended _published;
    EngineParamsExtended _working;
    std::atomic<bool> _changed{false};
    mutable std::mutex _mutex;
    RtkOwnSwitches _ownSwitches;
    std::atomic<RtkSwitches*> _switches{&_ownSwitches};
};
