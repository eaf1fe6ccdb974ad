#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/Menu.h"
#include "data/Message.h"
#include "framework/View.h"

namespace orvelle::data {

// What every page shows around its own content.
class Base : public framework::BaseContent {
  public:
    ~Base() override = default;

    struct Branding {
        std::string window_text;
        std::string banner_text;
        std::string footer_left_text;
        std::string footer_right_text;
        std::string banner_html;
        std::string footer_html;
    };

    Branding branding;
    std::string media_root;
    std::string plugin_media_path;
    Message message;
    bool reboot_required = false;
    std::vector<Menu> menus;
    std::string revision;
    std::vector<std::string> style_sheets;
    std::vector<std::string> scripts;
    std::string page_title;
    bool disable_config = false;
};

class BaseTabbed : public Base {
  public:
    ~BaseTabbed() override = default;
    std::int32_t active_tab = 0;
};

// A titled block of command output on a status tab.
namespace ShellOutput {
struct Section {
    Section() = default;
    Section(const std::string& t, const std::string& o) : title(t), output(o) {}
    std::string title;
    std::string output;
};
}  // namespace ShellOutput

}  // namespace orvelle::data
