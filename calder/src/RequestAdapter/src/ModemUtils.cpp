#include "ModemUtils.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include <tinyxml2.h>

#include "Configurator.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "radio/RadioData.h"

namespace cst = zek::calder::constants;

namespace {

const std::set<std::string>& supportedVersions() {
    static const std::set<std::string> versions{"1.0", "1.1", "1.2"};
    return versions;
}

enum class Read { ok, missing, invalid };

Read attribute(const tinyxml2::XMLElement& e, const char* name, std::int32_t& out) {
    const char* text = e.Attribute(name);
    if (text == nullptr) {
        return Read::missing;
    }
    try {
        out = std::stoi(text);
        return Read::ok;
    } catch (const std::exception& ex) {
        zek::log::error(ZEK_LOG_LOC, "invalid number in xml attribute {}", ex.what());
        return Read::invalid;
    }
}

bool readChannel(const tinyxml2::XMLElement& e, bool versionOne, SatelTR489Data::ChannelInfoData& c) {
    struct Step {
        const char* name;
        std::int32_t* field;
        const char* missing;
    };
    std::int32_t rx = 0;
    const Step steps[] = {
        {"Number", &c.number, "Channel with no number"},
        {versionOne ? "Frequency" : "TXFrequency", &c.txFrequency,
         versionOne ? "Channel with no Frequency" : "Channel with no TXFrequency"},
        {versionOne ? nullptr : "RXFrequency", &rx, "Channel with no RXFrequency"},
        {"Spacing", &c.spacing, "Channel with no Spacing"},
        {"Power", &c.power, "Channel with no Power"},
    };
    for (const auto& s : steps) {
        if (s.name == nullptr) {
            continue;
        }
        const Read r = attribute(e, s.name, *s.field);
        if (r == Read::missing) {
            zek::log::debug(ZEK_LOG_LOC, s.missing);
            return false;
        }
        if (r == Read::invalid) {
            return false;
        }
    }
    c.rxFrequency = versionOne ? c.txFrequency : rx;
    // A negative frequency or spacing would give texts such as "FT0.0000-5".
    if (c.txFrequency < 0 || c.rxFrequency < 0 || c.spacing < 0) {
        zek::log::error(ZEK_LOG_LOC, "invalid number in xml attribute {}", "negative frequency or spacing");
        return false;
    }
    return true;
}

// The call sign goes into "SL@C=" and, through Brandel's bridge, reaches a login-free terminal:
// printable ASCII only, without the field and command separators or the bridge's escapes.
bool safeCallSign(const std::string& callSign) {
    for (const char ch : callSign) {
        if (ch < 0x20 || ch > 0x7E || ch == ',' || ch == '#' || ch == '!') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t maxRadioChannels() {
    std::string text;
    Configurator::instance().get_string("radio.max_channels", text, std::to_string(kDefaultMaxRadioChannels));
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0 || value > kMaxRadioChannelsSetting) {
        return kDefaultMaxRadioChannels;
    }
    return value;
}

std::vector<std::string> getLoadMcfCmds(const std::string& path, const std::string& model,
                                        std::size_t* channelCount) {
    if (channelCount != nullptr) {
        *channelCount = 0;
    }
    // No larger than its upload may be, and never waited on: a FIFO there is no channel file.
    std::string text;
    if (!platform::readRegularFile(path, text, O_NOFOLLOW, kMaxMcfBytes)) {
        zek::log::error(ZEK_LOG_LOC, "Invalid xml file: {} {}", path,
                        errno == EFBIG ? "is larger than " + std::to_string(kMaxMcfBytes) + " bytes"
                                       : platform::openRefusal(errno));
        return {};
    }
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (const std::string why = zek::parseXml(doc, text); !why.empty()) {
        zek::log::error(ZEK_LOG_LOC, "Invalid xml file: {}", why);
        return {};
    }
    const tinyxml2::XMLElement* top = doc.FirstChildElement();
    if (top == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Empty xml file");
        return {};
    }
    const char* versionText = top->Attribute("Version");
    const std::string version = versionText != nullptr ? versionText : "unknown";
    if (supportedVersions().count(version) == 0) {
        zek::log::error(ZEK_LOG_LOC, "Invalid version of MCF file");
        return {};
    }
    const bool versionOne = version == "1.0";
    RadioData radioData(model);
    std::string callSign;
    std::vector<std::string> commands;
    for (const auto* child = top->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        const std::string name = child->Name();
        if (name == "CallSign") {
            if (const char* text = child->GetText()) {
                callSign = text;
                if (!safeCallSign(callSign)) {
                    zek::log::error(ZEK_LOG_LOC, "Invalid call sign");
                    return {};
                }
            }
        } else if (name == "Channels") {
            std::vector<SatelTR489Data::ChannelInfoData> channels;
            for (const auto* ch = child->FirstChildElement("Channel"); ch != nullptr;
                 ch = ch->NextSiblingElement("Channel")) {
                SatelTR489Data::ChannelInfoData c;
                if (readChannel(*ch, versionOne, c)) {
                    channels.push_back(c);
                }
            }
            if (channelCount != nullptr) {
                *channelCount += channels.size();
            }
            commands.push_back(radioData.generateCmd(radio::satelChannelCount, radio::set, 0) + cst::EOC_STRING);
            commands.push_back(radioData.generateCmd(radio::satelChannelCount, radio::set,
                                                     static_cast<int>(channels.size())) +
                               cst::EOC_STRING);
            for (std::size_t i = 0; i < channels.size(); ++i) {
                commands.push_back(radioData.generateCmd(radio::satelChannelInfo, radio::set, static_cast<int>(i),
                                                         channels[i]) +
                                   cst::EOC_STRING);
            }
            const bool named = !callSign.empty();
            commands.push_back(radioData.generateCmd(radio::satelCallsign, radio::set, named, 15,
                                                     named ? callSign : std::string("ABCDEF")) +
                               cst::EOC_STRING);
        }
    }
    return commands;
}

bool isCallSignCMD(const std::string& command) { return command.find("SL@C=") != std::string::npos; }
