// L-band reception (service, satellite, user satellite, search) and the correction service's
// configuration. An L-band leaf applies the value to the live receiver first and then records it
// for the next start.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"
#include "tolkInterpreter/setHandlers/SetGroupsB.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

namespace {

constexpr unsigned kLbandFrequencyLow = 1525000000u;
constexpr unsigned kLbandFrequencySpan = 35000000u;
constexpr int kSatelliteRefused = 47;
constexpr int kServiceRefused = 31;

// A key missing after the receiver took the value: 3.
void recordLband(int result, int& error) {
    error = result == 0 ? 0 : zek::tolk::ER_WRONG_1ST_PARAM;
}

// The positioning subsystem's receiver; 27 without one.
LBAND::LBandReceiver* lbandReceiverOr27(int& error) {
    LBAND::LBandReceiver* receiver = setOwners().lbandReceiver();
    if (receiver == nullptr) {
        error = zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
    }
    return receiver;
}

using LbandApply = void (*)(LBAND::LBandReceiver&, unsigned);

// The numeric leaves: an integer, range-checked as unsigned (so every negative value fails).
std::string lbandNumber(const tolk::type& value, int& error, bool (*inRange)(unsigned), LbandApply apply,
                        const char* key) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    const unsigned n = static_cast<unsigned>(value.int_val());
    if (!inRange(n)) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    LBAND::LBandReceiver* receiver = lbandReceiverOr27(error);
    if (receiver == nullptr) {
        return {};
    }
    apply(*receiver, n);
    recordLband(ConfigUtil::getInstance().setInt(key, value.int_val(), true), error);
    return {};
}

int symbolRateNumber(unsigned rate) {
    switch (rate) {
        case 609: return LBAND::SYMBOL_RATE_609;
        case 1219: return LBAND::SYMBOL_RATE_1219;
        case 2438: return LBAND::SYMBOL_RATE_2438;
        case 4876: return LBAND::SYMBOL_RATE_4876;
        case 9752: return LBAND::SYMBOL_RATE_9752;
        default: return -1;
    }
}

std::string SetParLbandCheckInterval(const tolk::type& value, int& error) {
    return lbandNumber(
        value, error, [](unsigned n) { return n <= 3600; },
        [](LBAND::LBandReceiver& r, unsigned n) { r.setCheckInterval(n); }, "par.lband.checkinterval");
}

std::string SetParLbandSrchspan(const tolk::type& value, int& error) {
    return lbandNumber(
        value, error, [](unsigned n) { return n <= 99; },
        [](LBAND::LBandReceiver& r, unsigned n) { r.setSearchSpanPar(n); }, "par.lband.srchspan");
}

std::string SetParLbandUserFreq(const tolk::type& value, int& error) {
    return lbandNumber(
        value, error, [](unsigned n) { return n - kLbandFrequencyLow <= kLbandFrequencySpan; },
        [](LBAND::LBandReceiver& r, unsigned n) { r.setCustomFrequencyPar(n); }, "par.lband.usersat.freq");
}

std::string SetParLbandUserSrate(const tolk::type& value, int& error) {
    return lbandNumber(
        value, error, [](unsigned n) { return symbolRateNumber(n) >= 0; },
        [](LBAND::LBandReceiver& r, unsigned n) {
            r.setCustomSymbolRatePar(static_cast<LBAND::SymbolRateEnum>(symbolRateNumber(n)));
        },
        "par.lband.usersat.srate");
}

std::string SetParLbandService(const tolk::type& value, int& error) {
    const std::string text = value.str_val();
    if (text == "omni") {
        return {};
    }
    LBAND::LBandReceiver* receiver = lbandReceiverOr27(error);
    if (receiver == nullptr) {
        return {};
    }
    error = 0;
    receiver->setServicePar(text == "terra" ? LBAND::SERVICE_TERRA : LBAND::SERVICE_NONE);
    recordLband(ConfigUtil::getInstance().setString("par.lband.service", text, true), error);
    return {};
}

std::string SetParLbandSat(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING) {
        error = kWrong2nd;
        return {};
    }
    std::string name = value.str_val();
    if (name.size() > LBAND::LBandReceiver::kSatNameLength) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    LBAND::LBandReceiver* receiver = lbandReceiverOr27(error);
    if (receiver == nullptr) {
        return {};
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string service;
    if (config.getString("par.lband.service", service) != 0) {
        service.clear();
    }
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    // Without a service the name is only kept for later.
    if (receiver->setSatellitePar(text.data()) != 0 || service == "none") {
        recordLband(config.setString("par.lband.sat", name, true), error);
        return {};
    }
    error = kSatelliteRefused;
    return {};
}

// Up to four hexadecimal digits, padded on the left with "0".
std::string lbandHex(const tolk::type& value, int& error, void (LBAND::LBandReceiver::*apply)(unsigned short),
                     const char* key) {
    if (value.kind != tolk::type::STRING || value.str_val().size() > 4) {
        error = kWrong2nd;
        return {};
    }
    const std::string padded = std::string(4 - value.str_val().size(), '0') + value.str_val();
    unsigned number = 0;
    for (const char c : padded) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                   : -1;
        if (digit < 0) {
            error = kWrong2nd;
            return {};
        }
        number = number * 16 + static_cast<unsigned>(digit);
    }
    LBAND::LBandReceiver* receiver = lbandReceiverOr27(error);
    if (receiver == nullptr) {
        return {};
    }
    (receiver->*apply)(static_cast<unsigned short>(number));
    recordLband(ConfigUtil::getInstance().setString(key, padded, true), error);
    return {};
}

std::string SetParLbandUserSid(const tolk::type& value, int& error) {
    return lbandHex(value, error, &LBAND::LBandReceiver::setCustomSIDPar, "par.lband.usersat.sid");
}

std::string SetParLbandUserScrv(const tolk::type& value, int& error) {
    return lbandHex(value, error, &LBAND::LBandReceiver::setCustomScramblerVectorPar, "par.lband.usersat.scrv");
}

// The two switches answer 3 (not 7) for a value that is not a boolean.
std::string lbandSwitch(const tolk::type& value, int& error, std::atomic<bool> LBAND::LBandReceiver::*field,
                        const char* key) {
    if (!isBool(value)) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    LBAND::LBandReceiver* receiver = lbandReceiverOr27(error);
    if (receiver == nullptr) {
        return {};
    }
    (receiver->*field) = value.bool_val();
    if (ConfigUtil::getInstance().setBool(key, value.bool_val(), true) != 0) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
    }
    return {};
}

std::string SetParLbandUseStream(const tolk::type& value, int& error) {
    return lbandSwitch(value, error, &LBAND::LBandReceiver::useStream, "par.lband.stream");
}

std::string SetParLbandUseCrypt(const tolk::type& value, int& error) {
    return lbandSwitch(value, error, &LBAND::LBandReceiver::useCrypt, "par.lband.crypt");
}

// The correction service's leaves answer 3 for a value of another kind.
LBAND::IVeriposConfigInterface* veriposFor(const tolk::type& value, tolk::type::type_t kind, int& error) {
    if (value.kind != kind) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return nullptr;
    }
    LBAND::IVeriposConfigInterface* config = setOwners().veriposConfig();
    if (config == nullptr) {
        error = zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
    }
    return config;
}

std::string SetResetSavedData(const tolk::type& value, int& error) {
    if (auto* config = veriposFor(value, tolk::type::BOOL, error); config != nullptr && value.bool_val()) {
        config->resetConfig();
    }
    return {};
}

std::string SetCurBeam(const tolk::type& value, int& error) {
    if (auto* config = veriposFor(value, tolk::type::INT, error);
        config != nullptr && !config->setBeam(static_cast<unsigned>(value.int_val()))) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
    }
    return {};
}

std::string SetBubble(const tolk::type& value, int& error) {
    if (auto* config = veriposFor(value, tolk::type::BOOL, error);
        config != nullptr && !config->setBubble(value.bool_val())) {
        error = kServiceRefused;
    }
    return {};
}

std::string veriposStation(unsigned index, const tolk::type& value, int& error) {
    if (auto* config = veriposFor(value, tolk::type::STRING, error);
        config != nullptr && !config->setStation(index, value.str_val())) {
        error = kServiceRefused;
    }
    return {};
}

std::string SetStation1(const tolk::type& value, int& error) {
    return veriposStation(1, value, error);
}

std::string SetStation2(const tolk::type& value, int& error) {
    return veriposStation(2, value, error);
}

}  // namespace

std::string SetParLband(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const ExactTable table{
        {"service", SetParLbandService},
        {"sat", SetParLbandSat},
        {"checkinterval", SetParLbandCheckInterval},
        {"srchspan", SetParLbandSrchspan},
        {"usersat/freq", SetParLbandUserFreq},
        {"usersat/srate", SetParLbandUserSrate},
        {"usersat/sid", SetParLbandUserSid},
        {"usersat/scrv", SetParLbandUserScrv},
        {"stream", SetParLbandUseStream},
        {"crypt", SetParLbandUseCrypt},
    };
    error = 0;
    return routeLeaf(table, rest, value, error);
}

std::string SetParVeripos(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const ExactTable table{
        {"reset", SetResetSavedData},      {"dec/beam/cur", SetCurBeam}, {"dec/bubble", SetBubble},
        {"dec/sts/1", SetStation1},        {"dec/sts/2", SetStation2},
    };
    return routeLeaf(table, rest, value, error);
}

}  // namespace tolk::remote::set
