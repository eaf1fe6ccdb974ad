#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Poco {
class Logger;
}
class ConfigUtil;

// Modes of an input-mode specification; the numbers are fixed.
enum AimSpecModes : std::int32_t {
    AIM_CMD = 0,
    AIM_ECHO = 1,
    AIM_RVS = 2,
    AIM_RTCM = 3,
    AIM_RTCM3 = 4,
    AIM_CRYP = 5,
    AIM_CMR = 6,
    AIM_AUTO = 7,
    AIM_NCT = 8,
    AIM_NSCMD = 9,
    AIM_NSECHO = 10,
    AIM_NONE = 11,
};

extern const std::unordered_map<std::string, AimSpecModes> AimSpecModeNames;
// The input-mode keys of every port, in the order the rtcm3/auto rule walks them.
extern const std::vector<std::string> AimImodeKeys;

// One input-mode specification of a terminal in input mode rvs: what a message is, its
// identifier, whether the identifier byte is dropped, and the target port.
struct AIM_Mode_Spec {
    std::string modeStr;
    AimSpecModes mode = AIM_NONE;
    std::string term;
    std::int32_t id = -1;
    bool skip = true;
    std::string port;
    bool anyId = true;
    bool nonStandard = false;
    bool inactive = false;

    void setMode(const std::string& text);
    void setPort(const std::string& text);
    static std::string portToTerm(const std::string& port);
    static bool isValidModeStr(const std::string& text);
    static bool isValidPortStr(const std::string& text);
    bool isValidIDForMode(int id) const;
    bool isValidSpec() const { return isValidIDForMode(id); }
    static bool isValidIdStr(const std::string& text);
    static bool isValidId(long long id) { return id >= -1 && id <= 255; }
    static bool isValidSkipStr(const std::string& text);
    static bool isValidDeviceStr(const std::string& text);
    std::string toString() const;
};

// Process-wide registry of the input-mode specifications of every terminal in input mode rvs.
class AIM_Mode_Handler {
public:
    class OnAimSpecChangeCallbackIF {
    public:
        virtual void onAimSpecChange() = 0;

    protected:
        ~OnAimSpecChangeCallbackIF() = default;
    };

    struct AimSpecStruct {
        OnAimSpecChangeCallbackIF* callback = nullptr;
        std::shared_ptr<std::vector<AIM_Mode_Spec>> specs;
    };
    using spec_list_t = std::shared_ptr<std::vector<AIM_Mode_Spec>>;

    static AIM_Mode_Handler* getInstance();

    static void RegisterAIMMode(const std::string& term, OnAimSpecChangeCallbackIF* cb);
    void unRegisterAIMMode(const std::string& term);
    static spec_list_t GetAIMModeSpecs(const std::string& term);
    static void UpdateAIMModeSpecs(const std::string& term, spec_list_t specs);
    static spec_list_t LoadAimModeSpecs(const std::string& term, bool& error);

    // Whether the message at the front of buffer is the mode spec's message; sets the piece to
    // pass on (start, length) and the bytes to remove (consumed). 0 no match, 1 incomplete,
    // 2 to 9 the route of that input mode.
    static int ProcessMessageWithAIMModeSpec(const std::string& buffer, const std::string& term,
                                             const AIM_Mode_Spec& spec, bool continuation, unsigned& start,
                                             unsigned& length, unsigned& consumed);

    // "par.dev." + the terminal name with "_" as "."; a unit that begins with a digit keeps its
    // underscore (ntrip_1 gives par.dev.ntrip._1), as the configuration spells it.
    static std::string keyBase(const std::string& term);

private:
    AIM_Mode_Handler();

    static Poco::Logger* _logger;
    static ConfigUtil* _cfg;
    static std::mutex _mutex;
    static std::unordered_map<std::string, AimSpecStruct> AIM_Mode_Map;
};
