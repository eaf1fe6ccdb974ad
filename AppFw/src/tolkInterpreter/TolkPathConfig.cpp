// Configuration and module access of the print nodes.
// std::regex trips a false warning of this compiler inside its own headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <exception>
#include <iostream>
#include <regex>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "tolkInterpreter/TolkPathBase.h"

namespace tolk::remote::print {

namespace {

constexpr int kSecondParameterMissed = 6;
constexpr int kDeviceNotAccessible = 27;
constexpr int kModuleFailure = 28;

// The configuration's name of an element whose TOLK name begins with a digit carries "_".
std::string tolkName(const std::string& element) {
    if (element.size() >= 2 && element[0] == '_' && element[1] >= '0' && element[1] <= '9') {
        return element.substr(1);
    }
    return element;
}

MosaicControllerIF& moduleInterface() {
    for (auto& subsystem : Poco::Util::Application::instance().subsystems()) {
        if (auto* module = dynamic_cast<MosaicControllerIF*>(subsystem.get())) {
            return *module;
        }
    }
    throw Poco::NotFoundException("The subsystem has not been registered", "MosaicControllerIF");
}

}  // namespace

std::string TolkPathBase::XMLPathFromTolk(const std::string& path) {
    static const std::regex digitElement("([.]{1})([0-9]+)", std::regex::ECMAScript);
    std::string key = (!path.empty() && path[0] == '/') ? path.substr(1) : path;
    for (char& c : key) {
        if (c == '/') {
            c = '.';
        }
    }
    return std::regex_replace(key, digitElement, "._$2");
}

bool TolkPathBase::XMLboolAttribute(const std::string& key, const std::string& attribute, bool fallback) {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::string attributeKey = fmt::format("{}[@{}]", key, attribute);
    if (!config.has(attributeKey)) {
        return false;
    }
    bool value = fallback;
    config.getBool(attributeKey, value);
    return value;
}

int TolkPathBase::getCfgString(const std::string& key, std::string& out) {
    // A secret is answered like a hidden value: a reply that printed it, even masked, could
    // travel back through set as the secret itself.
    if (ConfigUtil::getInstance().isSecretKey(key) || XMLboolAttribute(key, "hide", false)) {
        return kHidden;
    }
    if (XMLboolAttribute(key, "space", false)) {
        out = " ";
    }
    std::string value;
    const int status = ConfigUtil::getInstance().getString(key, value);
    if (status != 0) {
        return status;
    }
    if (XMLboolAttribute(key, "quot", false)) {
        value = fmt::format("\"{}\"", value);
    }
    if (XMLboolAttribute(key, "asYN", false)) {
        if (value == "on" || value == "true") {
            value = "y";
        } else if (value == "off" || value == "false") {
            value = "n";
        }
    }
    out += value;
    return 0;
}

int TolkPathBase::SendMosaicCommand(const std::string& command, std::vector<std::string>& replies, bool quiet) {
    try {
        return moduleInterface().sendMsg(command, replies, quiet);
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText();
    } catch (const std::exception& e) {
        std::cerr << e.what();
    } catch (...) {
        std::cerr << "Unknown failure." << std::endl;
    }
    return kModuleFailure;
}

int TolkPathBase::ResetMosaic(const std::string& level) {
    try {
        return moduleInterface().resetMosaic(level);
    } catch (const std::exception& e) {
        std::cerr << e.what();
    }
    return kModuleFailure;
}

int TolkPathBase::MosaicConditionAnswer(const std::string& command, const std::string& condition,
                                        const std::string& answerIfFound, const std::string& answerIfMissing,
                                        std::string& out) {
    std::vector<std::string> replies;
    if (SendMosaicCommand(command, replies) != 0) {
        return kDeviceNotAccessible;
    }
    if (replies.size() < 2) {
        return kSecondParameterMissed;
    }
    out = replies[1].find(condition) != std::string::npos ? answerIfFound : answerIfMissing;
    return 0;
}

void TolkPathBase::mergeWithXMLsubNodes(const std::string& configKey) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (configKey.empty() || !config.has(configKey)) {
        return;
    }
    std::vector<std::string> names;
    config.enumerate(configKey, names);
    for (const auto& element : names) {
        MergeXMLtoHards(configKey, tolkName(element), element, config);
    }
}

void TolkPathBase::MergeXMLtoHards(const std::string& configKey, const std::string& name,
                                   const std::string& elementName, ConfigUtil& store) {
    const std::string leafPath = fmt::format("{}/{}", _path, name);
    const std::string elementKey = fmt::format("{}.{}", configKey, elementName);
    std::vector<std::string> subElements;
    store.enumerate(elementKey, subElements);

    for (std::size_t index = 0; index < _children.size(); ++index) {
        const std::string& key = _children.entry(index).first.text;
        const bool covers = key == name || (subElements.empty() && ((key.rfind(name + "/", 0) == 0) ||
                                                                    (name.rfind(key + "/", 0) == 0)));
        if (covers) {
            if (_logger->debug()) {
                _logger->debug("XML node " + _path + "/" + name + " passed (hardcoded)");
            }
            return;
        }
    }
    if (subElements.empty()) {
        _children[Key(name)] = getCustomPrintNode(
            [elementKey](const std::string&, TermFeedbackIF&, TolkVerboseState, std::string& out) {
                return getCfgString(elementKey, out);
            },
            leafPath);
        return;
    }
    for (const auto& sub : subElements) {
        MergeXMLtoHards(configKey, name + "/" + tolkName(sub), elementName + "." + sub, store);
    }
}

}  // namespace tolk::remote::print
