#include "forms/Base.h"
#include "forms/General.h"
#include "util/Validation.h"

namespace orvelle::forms {

bool Base::validate() {
    bool ok = true;
    for (framework::Widget* w : widgets()) {
        if (!w->validate()) {
            util::validation::AddClass(*w, "cppcms_error_msg");
            ok = false;
        }
    }
    return ok;
}

General::General() {
    device_name.id("cfg_grl_device_name");
    device_name.message("Device Name");
    util::validation::Length(device_name, 1, 64);
    language.id("cfg_grl_lang");
    language.message("Language");
    language.add("English", "");
    util::validation::NonEmpty(language);
    save.id("cfg_grl_save");
    save.value("Save");
    add(device_name);
    add(language);
    add(save);
}

}  // namespace orvelle::forms
