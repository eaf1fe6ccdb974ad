#include "data/Menu.h"
#include "data/Message.h"
#include "framework/Application.h"
#include "framework/Log.h"

namespace orvelle::data {

std::string Message::BoxClass() const {
    if (_result == ResultClass::None)
        return {};
    std::string box = _result == ResultClass::Ok       ? "success"
                      : _result == ResultClass::Error  ? "failure"
                      : _result == ResultClass::Custom ? _cssClass
                                                       : "";
    if (_persistent)
        box += box.empty() ? "static" : " static";
    box += box.empty() ? "form_result_msg" : " form_result_msg";
    return box;
}

std::string Menu::Id() const {
    std::string id = _text;
    for (char& c : id)
        if (c == ' ')
            c = '_';
    return id;
}

std::string Menu::Url(const framework::Application& app) const {
    if (_path.empty())
        return {};
    return _parameter.empty() ? app.url(_path) : app.url(_path, {_parameter});
}

Menu& Menu::operator<<(const Menu& child) {
    if (&child == this) {
        framework::log::error("orvelle", "Cannot add menu to itself!");
        return *this;
    }
    _children.push_back(child);
    return *this;
}

}  // namespace orvelle::data

#include "data/Wifi.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace orvelle::data {

WifiCommon::WifiCommon()
    : regulatory_domain(util::getRegulatoryFriendlyName(util::Spc::GetString("net/wifi/region_code"))) {}

}  // namespace orvelle::data
