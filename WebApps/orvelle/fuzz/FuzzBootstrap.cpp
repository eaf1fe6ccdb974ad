// Fuzz target: a bootstrap server's reply body to the installed file name and the staged file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "apps/Network.h"
#include "forms/OpenVPN.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string spool = [] {
        char folder[] = "/tmp/fuzz-orvelle-bootstrap-XXXXXX";
        return std::string(::mkdtemp(folder) ? folder : "/tmp");
    }();
    Json::CharReaderBuilder builder;
    Json::Value reply;
    std::string errors;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    if (!Json::parseFromStream(builder, in, &reply, &errors))
        return 0;
    // The name stays one component of /etc/openvpn.
    const std::string name = orvelle::apps::Network::_GenerateCertFileName(reply);
    if (name.empty() || name.size() > 127 || orvelle::forms::InstallableName(name) != name ||
        name.find('/') != std::string::npos)
        std::abort();
    if (reply.isObject() && reply.isMember("vpn_config") && reply["vpn_config"].isString()) {
        const std::string text = reply["vpn_config"].asString();
        const std::string staged = orvelle::apps::Network::_StageConfiguration(spool, text);
        if (staged.empty())
            std::abort();
        std::ifstream back(staged, std::ios::binary);
        std::ostringstream read;
        read << back.rdbuf();
        if (read.str() != text)
            std::abort();
        std::remove(staged.c_str());
    }
    return 0;
}
