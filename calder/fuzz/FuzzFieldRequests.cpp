// Fuzz target: request values and bodies through the line builders of fields (every command and
// Alt kind), messages, radio settings and hidden signal fields. Every line returned must be one
// TOLK command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParamTypes.h"
#include "BasicField/HiddenSignalField.h"
#include "BasicMessage/BasicMessage.h"
#include "BasicModem/BasicModem.h"
#include "TolkLineCheck.h"

namespace {

// Builds request lines from one input with four kinds of object and aborts if a returned line is
// not a single TOLK command. An empty list passes, so a builder may refuse a value by returning
// nothing. The three leading bytes choose command, Alt kind and parameter type; the rest is split
// at the first NUL into value and body, which all four builders share.
void check(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (!zek::calder::tolk::isSingleCommand(line)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const int command = data[0] % 16;
    // Gives -1 to 5, where -1 leaves Alt unset and the others index alts. Bit 7 of the same byte
    // also picks the name below: 0x80 is 128, 128 % 7 - 1 = 1, so "DefMsgSet" goes with the imode
    // name.
    const int alt = data[1] % 7 - 1;
    const auto type = static_cast<BasicFieldParam::EBasicFieldType>(data[2] % 18);
    const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    const auto cut = rest.find('\0');
    // Without a NUL, cut is npos, so the value takes the whole rest and the body is empty.
    const std::string value = rest.substr(0, cut);
    const std::string body = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    const auto cmd = static_cast<TBasicObject::ECommandType>(command);
    static const char* alts[] = {"Port", "DefMsgSet", "PreDefMsgSet", "OMode", "Cur", "File"};

    BasicField f;
    auto p = makeBasicFieldParam(type);
    p->setName(data[1] & 0x80 ? "/par/dev/tcp/+/imode" : "/par/x/");
    p->setTrue("on");
    p->setFalse("off");
    p->addParameter(makeBasicFieldParam(BasicFieldParam::efbtInteger));
    f.addParameter(p);
    if (alt >= 0) {
        f.setAlt(alts[alt]);
    }
    std::string tag;
    std::string err;
    check(f.getTOLKString(cmd, "f", value, body, tag, err, body, "", ""));

    BasicMessage m;
    // Cleared before each further builder, so an error from the previous one is not carried in.
    err.clear();
    check(m.getTOLKString(cmd, value, body, body, tag, err, "", body, ""));

    BasicModem modem("PavrinUHF", std::make_unique<RadioData>("PavrinUHF"));
    auto mp = std::make_shared<BasicModemParam>();
    mp->setName("/par/modem");
    mp->setType(type);
    modem.addParameter(mp);
    err.clear();
    // An empty body is replaced by an empty JSON object, so inputs without a NUL still give this
    // builder a body that parses.
    check(modem.getTOLKString(cmd, "m", value, body.empty() ? "{}" : body, tag, err, "", "", ""));

    HiddenSignalField h("/par/lock/gps/l5", 2, 1, {});
    err.clear();
    check(h.getTOLKString(cmd, "", value, body, tag, err, "", "", ""));
    return 0;
}
