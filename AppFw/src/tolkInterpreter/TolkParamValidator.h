#pragma once

#include <regex>
#include <string>
#include <unordered_map>

#include <Poco/LogStream.h>

#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/TolkType.h"

class ConfigUtil;

namespace tolk {

// Checks a value that set is about to write against the parameter's definition in the TOLK
// configuration ([@type], [@range], [@set], [@regex] and child elements). A parameter without
// a definition lets every value through. Answers 0, 5 (out of bounds) or 7 (wrong kind or form);
// port, optionSpec and ip4 values may be rewritten into the form the handlers expect.
class TolkParamValidator {
public:
    using rule_t = zek::tolk::tolk_er_codes (TolkParamValidator::*)(type&);

    TolkParamValidator(const std::string& param, Poco::LogStream& log, TermFeedbackIF& term);
    zek::tolk::tolk_er_codes validate(type& value);

    // A "|"-separated list of words holds the word.
    static bool inWordList(const std::string& words, const std::string& word);

    std::string getRangeAttr();
    std::string getSetAttr();
    std::string getRegexAttr();

    zek::tolk::tolk_er_codes validateNone(type& value);
    zek::tolk::tolk_er_codes validateBool(type& value);
    zek::tolk::tolk_er_codes validateInt(type& value);
    zek::tolk::tolk_er_codes validateUInt(type& value);
    zek::tolk::tolk_er_codes validateFloat(type& value);
    zek::tolk::tolk_er_codes validateEnum(type& value);
    zek::tolk::tolk_er_codes validateString(type& value);
    zek::tolk::tolk_er_codes validateList(type& value);
    zek::tolk::tolk_er_codes validateListOfBools(type& value);
    zek::tolk::tolk_er_codes validateMac(type& value);
    zek::tolk::tolk_er_codes validateIp4(type& value);
    zek::tolk::tolk_er_codes validateIp4Host(type& value);
    zek::tolk::tolk_er_codes validatePort(type& value);
    zek::tolk::tolk_er_codes validateStream(type& value);
    zek::tolk::tolk_er_codes validateSpec(type& value);
    zek::tolk::tolk_er_codes validateTimeSpecOption(type& value);
    zek::tolk::tolk_er_codes modifyPort(type& value);
    zek::tolk::tolk_er_codes modifyTimeSpecOption(type& value);

private:
    std::string attribute(const char* name);
    template <typename T>
    void readRange(T& low, T& high);

    std::string _param;
    Poco::LogStream& _log;
    rule_t _validator = &TolkParamValidator::validateNone;
    rule_t _modifier = nullptr;
    ConfigUtil* _config;
    TermFeedbackIF& _term;

    static const std::unordered_map<std::string, rule_t> _validators;
    static const std::unordered_map<std::string, rule_t> _modifers;
};

}  // namespace tolk

// Form checks of job time specifications: fields of one or two digits or "_" before d, h, m, s.
class TimeSpecValidation {
public:
    // The wider grammar the time specification itself parses: one or two of 0-9 and '_' per field.
    static const std::regex& getParsingRegex();
    static bool checkSyntax(const std::string& spec);
    static bool checkValueRanges(const std::string& spec);
};
