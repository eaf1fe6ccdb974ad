#include "framework/Http.h"
#include "views/Views.h"

namespace orvelle {

using framework::escapeHtml;

namespace {

const char* const kDomains[][2] = {
    {"FCC", "FCC (United States)"},
    {"IC", "IC (Industry Canada)"},
    {"EN440", "EN440 (Europe with ETSI EN 300 440)"},
    {"KCC", "KCC (Korea)"},
    {"AU", "AU (Australia, New Zealand)"},
    {"JP", "JP (Jiteki)"},
    {"CN", "CN (China)"},
    {"WW", "WW (World Mode)"},
    {"IN", "IN (India)"},
    {"PR", "PR (Puerto Rico)"},
    {"SA", "SA (Saudi Arabia)"},
    {"ZA", "ZA (South Africa)"},
};

}  // namespace

void RegulatoryWifi::render() {
    const bool supported = wifi.domain_change_supported;
    const bool shown = wifi.message.GetResultClass() != data::ResultClass::None;
    out() << "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
             "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<style type=\"text/css\">\n"
             ".success { color: darkgreen; }\n.failure { color: red; }\n.warning { color: darkorange; }\n"
             ".form_result_msg { position: fixed; top: 180px; left: 10px; border: 1px solid grey; border-radius: 6px;\n"
             "  background-color: lightgrey; opacity: 0.7; padding: 4px 8px; z-index: 10; }\n"
             ".attention { color: red; }\nh3 { font-size: 14px; color: blue; }\n"
             "pre { width: 700px; height: 400px; overflow: scroll; }\n</style>\n"
             "<script type=\"text/javascript\">\n";
    if (supported) {
        out() << "function SetCurrentDomain() {\n  var current = " << scriptString(wifi.region_code) << R"JS(;
  document.getElementById('id_hidden_domain').value = current;
  var list = document.getElementById('id_domain');
  list.selectedIndex = 0;
  for (var i = 0; i < list.options.length; ++i)
    if (list.options[i].value == current) list.selectedIndex = i;
}
function OnRebootSuccess() { window.location.replace('/config/settings/general'); }
function OnRebootWait() { setTimeout(CheckRebootFinished, 1000); }
function CheckRebootFinished() {
  var request = new XMLHttpRequest();
  request.open('HEAD', '//' + window.location.host + '/config/regulatory/wifi?rand=' + Math.random(), true);
  request.timeout = 3000;
  request.onload = OnRebootSuccess;
  request.onerror = OnRebootWait;
  request.ontimeout = OnRebootWait;
  request.send();
}
)JS";
    }
    auto hide = [this](const char* id) {
        out() << "  document.getElementById('" << id << "').style.display = 'none';\n";
    };
    out() << "window.onload = function() {\n";
    if (supported)
        out() << "  SetCurrentDomain();\n";
    if (shown && !wifi.rebooting)
        out() << "  setTimeout(function() { document.getElementById('id_message').style.display = 'none'; }, 5000);\n";
    if (supported && wifi.domain_changed)
        for (const char* id : {"id_domain", "id_domain_note", "id_save"})
            hide(id);
    if (supported && wifi.rebooting) {
        for (const char* id : {"id_message", "id_domain", "id_domain_note", "id_save"})
            hide(id);
        out() << "  setTimeout(CheckRebootFinished, 10000);\n";
    }
    out() << "};\n</script>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
             "<title>Configure WiFi Regulatory Domain</title>\n</head>\n<body>\n";
    if (shown)
        out() << "<div id=\"id_message\" class=\"" << escapeHtml(wifi.message.BoxClass()) << "\">"
              << escapeHtml(wifi.message.GetText()) << "</div>\n";
    out() << "<h2>Configure Wi-Fi Regulatory Domain</h2>\n<div class=\"attention\" id=\"id_warning\">"
          << (supported ? "Warning: Regulatory domain can be changed only 10 times"
                        : "Error. Your WiFi module does not support changing regulatory domain")
          << "</div>\n";
    if (supported) {
        out() << "<form method=\"post\" action=\"\"><input type=\"hidden\" name=\"csrf_token\" value=\""
              << escapeHtml(wifi.csrf_token)
              << "\" />\n<table>\n<input type=\"hidden\" name=\"hidden_domain\" id=\"id_hidden_domain\" value=\"\" />\n"
                 "<tr><td>Current Domain</td><td><input type=\"text\" id=\"id_curr_domain\" disabled=\"disabled\" value=\""
              << escapeHtml(wifi.region_code) << "\" /></td></tr>\n";
        if (wifi.domain_changed)
            out() << "<tr><td>The changed regulatory domain requires a reboot</td><td><input type=\"submit\" "
                     "name=\"Reboot\" value=\"Reboot\" /></td></tr>\n";
        else if (wifi.rebooting)
            out() << "<tr><td colspan=\"2\"><div id=\"id_rebooting_txt\">Rebooting, please wait ...</div></td></tr>\n";
        out() << "<tr><td><span id=\"id_domain_note\">Select Domain</span></td><td><select name=\"domain\" "
                 "id=\"id_domain\" onchange=\"document.getElementById('id_hidden_domain').value = this.value;\">\n";
        for (const auto& domain : kDomains)
            out() << "<option value=\"" << domain[0] << "\">" << domain[1] << "</option>\n";
        out() << "</select></td></tr>\n<tr><td></td><td><input type=\"submit\" name=\"Save\" value=\"Save\" "
                 "id=\"id_save\" /></td></tr>\n</table>\n</form>\n";
    }
    out() << "</body>\n</html>\n";
}

void AssemblySerialN::render_page() {
    out() << "<div id=\"tabcontainer\" class=\"hiddenOnLoad\">\n<ul class=\"tabnav\"><li><a href=\"#config_tab\">"
             "Configuration</a></li></ul>\n<div id=\"config_tab\" class=\"tabdiv\">\n";
    render_config_tab();
    out() << "</div>\n</div>\n";
}

void AssemblySerialN::render_config_tab() {
    out() << "<div id=\"id_cfg_assembly_sn\"><form method=\"post\" id=\"id_form\" action=\"\">";
    render_csrf();
    out() << "\n<table><tbody>\n";
    render_widget(serial.form.current);
    render_widget(serial.form.next);
    render_widget(serial.form.button);
    out() << "</tbody></table>\n</form>\n<div style=\"color: #B22222;\">Warning: only authorised user can change "
             "Assembly Serial Number.</div></div>\n";
}

void AssemblySerialN::render_scripts() {
    BaseFormTabbed::render_scripts();
    if (!serial.rebooting)
        return;
    out() << R"JS(var rebootCounter = 0;
function OnRebootSuccess() {
  SetFormResultMsg('Reboot is successfully finished ', FormMessageType.SuccessMessage | FormMessageType.StaticMessage);
  setTimeout(function() { window.location.replace('/'); }, 2000);
}
function OnRebootWait() {
  rebootCounter += 2;
  setTimeout(CheckRebootFinished, 1000);
}
function CheckRebootFinished() {
  ++rebootCounter;
  SetFormResultMsg('Please wait, device is rebooting ... ' + (100 - rebootCounter), FormMessageType.StaticMessage);
  if (rebootCounter < 25) {
    setTimeout(CheckRebootFinished, 1000);
    return;
  }
  $.ajax({ url: '//' + window.location.host + '/config/service/assemblysn?rand=' + Math.random(), type: 'HEAD',
           timeout: 3000, success: OnRebootSuccess, error: OnRebootWait });
}
$(window).on('load', CheckRebootFinished);
)JS";
}

}  // namespace orvelle
