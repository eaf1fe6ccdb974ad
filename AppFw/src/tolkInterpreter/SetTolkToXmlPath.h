#pragma once

#include <atomic>
#include <string>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>

#include "tolkInterpreter/AimModeHandler.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/TolkType.h"

namespace tolk::remote::set {

// Writes a value of the given kind to an existing key, asks for a save and for the key's
// readers to re-read it. error: 7 wrong kind, 3 no such key, 25 kind not writable, 19 refused.
std::string SetTolkToXmlPath(const std::string& key, tolk::type::type_t kind, tolk::type& value, int& error);

// Handles the input-mode and input-mode-specification paths of set; false for any other path.
bool ProcessIfAIMRelated(const std::string& node, const std::string& rest, TermFeedbackIF& term,
                         const tolk::type& value, int& result, zek::tolk::tolk_er_codes& code, Poco::LogStream& log);

void setNtripAImodeCryp(const std::string& mode);
bool isNtripAImodeCryp();

}  // namespace tolk::remote::set

// One set of an input mode or of an input-mode specification: checks the value against the
// path's kind, then writes it and refreshes the registry.
class AIM_Mode_Path_Processing {
public:
    class ParameterException : public Poco::Exception {
    public:
        ParameterException(const std::string& message, zek::tolk::tolk_er_codes c)
            : Poco::Exception(message), code(c) {}
        const char* name() const noexcept override { return "ParameterException"; }
        zek::tolk::tolk_er_codes code;
    };

    AIM_Mode_Path_Processing(TermFeedbackIF& term, std::string path, const tolk::type& value, Poco::LogStream& log);
    void UpdateConfigFile();

    static std::string ConvertTermToPort(const std::string& term, bool leadingSlash);
    bool IsImodeChangePresent() const;
    bool IsListParamExpected() const { return false; }
    std::string GetConfigPath() const { return {}; }
    std::string GetDevice() const { return {}; }

    std::string path;
    std::string configKey;
    TermFeedbackIF& feedback;
    std::string newImode;
    std::string device;
    int imodeEnum = -1;
    bool isImode = false;
    bool imodeChanged = false;
    bool modeLeaf = false;
    bool idLeaf = false;
    bool skipLeaf = false;
    bool portLeaf = false;
    bool wholeSpec = false;
    Poco::LogStream& log;
    AIM_Mode_Spec spec;

private:
    void checkSpecPath(const tolk::type& value);
    std::string portOf(const std::string& text);
    void write(const std::string& key, tolk::type value);
    void reloadRegistry();
};
