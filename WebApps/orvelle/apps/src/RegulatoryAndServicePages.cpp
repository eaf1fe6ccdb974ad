#include "apps/Regulatory.h"
#include "data/Regulatory.h"
#include "framework/Log.h"
#include "spc/SpcLib.h"
#include "util/Utils.h"
#include "zek_util/System.h"

namespace orvelle::apps {

namespace {

// The utility library's save: what it found at the serial's file names and set aside, or why it
// could not write, goes to the log.
bool saveSerial(const std::string& serial) {
    std::string note;
    const bool saved = zek_util::system::SetBarcodeASN(serial, &note);
    if (!note.empty()) {
        if (saved)
            framework::log::warning("orvelle", "Assembly SN: " + note);
        else
            framework::log::error("orvelle", "Assembly SN: " + note);
    }
    return saved;
}

}  // namespace

Regulatory::Regulatory(framework::Service& service, const std::string& name) : Base(service, name) {
    mapper().assign("wifi", "/wifi");
    dispatcher().map("/wifi", [this](const auto&) { WifiHandler(); });
}

void Regulatory::WifiHandler() {
    data::RegulatoryWifi record;
    cSpcLib spc(24);
    if (spc.getPar("net/wifi/region_code", record.region_code) != 0)
        record.message = data::Message::Error("could not read current regulatory domain", false);
    std::string vendor;
    if (spc.getPar("net/wifi/vendor", vendor) != 0)
        vendor.clear();
    record.domain_change_supported = vendor == "laird";
    if (HttpPost() && record.domain_change_supported) {
        if (HttpPost("Save") != "Save") {
            if (HttpPost("Reboot") == "Reboot") {
                record.rebooting = true;
                record.message = data::Message::OK("Successfully rebooted", false);
                render("RegulatoryWifi", record);
                util::ForkReboot();
                return;
            }
        } else {
            const std::string code = HttpPost("hidden_domain");
            if (code == record.region_code) {
                record.message = data::Message::Error("This regulatory domain is already set", false);
            } else if (!code.empty()) {
                // The code is lmu's one argument after -r; no shell sees it.
                const std::string output = util::RunProgram({"lmu", "-r", code}, "", 4096);
                if (output.find("successfully set") != std::string::npos) {
                    record.message =
                        data::Message::OK("Regulatory domain was changed. Reboot for the changes to take effect", false);
                    spc.setPar("net/wifi/region_code", code);
                    record.region_code = code;
                    record.domain_changed = true;
                } else {
                    record.message = data::Message::Error("Could not set regulatory domain", false);
                }
            }
        }
    }
    render("RegulatoryWifi", record);
}

Service::Service(framework::Service& service, const std::string& name) : Base(service, name) {
    mapper().assign("/");
    mapper().assign("assemblysn", "/assemblysn");
    for (const char* pattern : {"/?", "/assemblysn", ""})
        dispatcher().map(pattern, [this](const auto&) { SerialNumberHandler(); });
}

void Service::SerialNumberHandler() {
    data::AssemblySerialN record;
    Prepare(record);
    record.media_root = "/service_imgs";
    record.style_sheets = {"/service_plugin_imgs/application/head/kelto_dovra3.css"};
    record.scripts = {"/service_plugin_imgs/application/head/dovra3.js"};
    data::Menu service("Service", "");
    service << data::Menu("Assembly SN", "/service/assemblysn");
    record.menus = {service};
    record.current_serial = util::SystemAssemblySN();
    forms::AssemblySerialN& form = record.form;
    if (HttpPost()) {
        const std::string button = HttpPost("btnASN");
        if (button == "Reboot to take effect") {
            record.rebooting = true;
            record.disable_config = true;
            util::ForkReboot();
        } else if (button == "Save") {
            if (!ValidateForm(form)) {
                record.message = data::Message::ValidationError();
            } else if (form.next.value() == record.current_serial) {
                record.message = data::Message::OK("Assembly SN already set", false);
            } else if (!saveSerial(form.next.value())) {
                record.message = data::Message::Error("Failed to change assembly SN", false);
            } else {
                record.message = data::Message::OK("Assembly SN changed. Reboot is required to take effect", false);
                form.next.attributes(form.next.attributes() + " disabled=\"disabled\"");
                form.button.value("Reboot to take effect");
                form.button.attributes("style='font-weight: bold;'");
            }
        }
    }
    form.current.value(record.current_serial);
    render("AssemblySerialN", record);
}

}  // namespace orvelle::apps
