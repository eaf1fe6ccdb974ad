#include "zekLoggerSubsystem/ZekLoggerMsg.h"

#include <iostream>

namespace zeklog {

std::string_view ZekLoggerMsg::idToString(ZekLoggerId id) {
    switch (id) {
        case LOGGER_A: return "logger_a";
        case LOGGER_B: return "logger_b";
        default: break;
    }
    std::cout << "ZekLoggerMsg::idToString(): Unknown ZekLoggerId: " << static_cast<int>(id) << std::endl;
    return "unknown";
}

ZekLoggerMsg::ZekLoggerId ZekLoggerMsg::getIdFromString(const std::string& name) {
    if (name.empty()) return NO_LOGGER;
    switch (name.back()) {
        case 'a': return LOGGER_A;
        case 'b': return LOGGER_B;
        default: break;
    }
    std::cout << "ZekLoggerMsg::getIdFromString(): Unknown ZekLoggerId: " << name << std::endl;
    return NO_LOGGER;
}

}  // namespace zeklog
