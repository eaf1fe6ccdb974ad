#include "config/TermNames.h"

#include <algorithm>

#include "config/ConfigUtil.h"

void TermNames::init() {
    init(ConfigUtil::getInstance());
}

void TermNames::init(ConfigUtil& config) {
    int tcpPorts = 0;
    if (config.getInt("velcor_config.tcp_ports", tcpPorts) != 0) {
        tcpPorts = 0;
    }
    for (int i = 0; i < tcpPorts && i < 26; ++i) {
        _names.push_back(std::string("tcp_") + static_cast<char>('a' + i));
    }
    std::sort(_names.begin(), _names.end());
}
