#include "views/Views.h"

#include <cstdio>

#include "framework/Application.h"
#include "framework/Http.h"

namespace orvelle {

namespace {

using framework::escapeHtml;

// jQuery UI 1.13's tabs: "active" picks the first tab, "activate" fires on a change.
std::string tabScript(int active) {
    return "\n$(document).ready(function() {\n"
           "  $('#tabcontainer').tabs({ active: " +
           std::to_string(active) +
           ", activate: function() { ClearFormResultMsg(); } });\n"
           "  $('#tabcontainer').show();\n"
           "});\n";
}

}  // namespace

std::string scriptString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
            case '>':
            case '&':
            case '\'': {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
                break;
            }
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string Base::media(const std::string& path) const {
    return escapeHtml(content.media_root + path + "?rev=" + content.revision);
}

std::string Base::link(const std::string& path) const {
    return content.app ? content.app->url(path) : std::string();
}

void Base::render_csrf() {
    out() << "<input type=\"hidden\" name=\"csrf_token\" value=\"" << escapeHtml(content.csrf_token) << "\" />";
}

void Base::render() {
    out() << "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
             "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n";
    render_head();
    out() << "</head>\n<body>\n";
    render_alerts();
    render_messages();
    render_banner();
    render_content();
    render_footer();
    out() << "</body>\n<script type=\"text/javascript\">\n";
    render_scripts();
    out() << "</script>\n";
    if (content.disable_config)
        out() << "<script type=\"text/javascript\">\n$(document).ready(function() { $('#config_pane "
                 ":input').attr('disabled', true); });\n</script>\n";
    out() << "</html>\n";
}

void Base::render_head() {
    out() << "<title>" << escapeHtml(content.branding.window_text) << "</title>\n"
          << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
          << "<link rel=\"shortcut icon\" href=\"" << escapeHtml(content.media_root + "/images/Velcor.ico")
          << "\" />\n";
    for (const char* css : {"/css/jquery.suggest.css", "/css/jquery-ui-1.8.18.custom.css", "/css/screen.css"})
        out() << "<link rel=\"stylesheet\" type=\"text/css\" href=\"" << media(css) << "\" />\n";
    for (const char* js :
         {"/js/jquery-1.7.2.min.js", "/js/jquery-ui-1.8.18.custom.min.js", "/js/onload.js", "/js/json3.min.js"})
        out() << "<script type=\"text/javascript\" src=\"" << media(js) << "\"></script>\n";
    for (const std::string& css : content.style_sheets)
        out() << "<link rel=\"stylesheet\" type=\"text/css\" href=\"" << escapeHtml(css) << "\" />\n";
    for (const std::string& js : content.scripts)
        out() << "<script type=\"text/javascript\" src=\"" << escapeHtml(js) << "\"></script>\n";
}

void Base::render_alerts() {
    if (!content.reboot_required)
        return;
    out() << "<div id=\"alertsBox\" class=\"alerts hiddenOnLoad\">Settings have been changed that require a "
          << "<a href=\"" << escapeHtml(link("/settings/reboot")) << "\">Reboot</a></div>\n";
}

void Base::render_messages() {
    const std::string box = content.message.BoxClass();
    if (box.empty())
        return;
    out() << "<div class=\"" << escapeHtml(box) << "\">" << escapeHtml(content.message.GetText()) << "</div>\n";
}

void Base::render_scripts() {
    if (!content.reboot_required)
        return;
    // The bar takes its own place above the result box and the banner: it never covers either.
    out() << "function repositionBanner() {\n"
             "  $('#alertsBox').fadeIn(800);\n"
             "}\n"
             "$(document).ready(repositionBanner);\n";
}

void Base::render_banner() {
    out() << "<div id=\"banner\">";
    if (!content.branding.banner_html.empty())
        out() << content.branding.banner_html;
    else
        out() << "<div id=\"banner_logo\"></div><div id=\"banner_middle\"><h1>"
              << escapeHtml(content.branding.banner_text) << "</h1></div><div id=\"banner_right\"></div>";
    out() << "</div>\n";
}

void Base::render_menu(int level, const data::Menu& menu, const std::string& parent_id) {
    const std::string url = content.app ? menu.Url(*content.app) : std::string();
    const bool selected = !url.empty() && url == content.path_info;
    if (level == 0) {
        out() << "<li><div class=\"nav\">" << escapeHtml(menu.GetText()) << "</div><ul class=\"nav2\">\n";
        for (const data::Menu& child : menu.GetChildren())
            render_menu(1, child, parent_id);
        out() << "</ul></li>\n";
    } else if (level == 1) {
        std::string classes;
        if (selected)
            classes += " selected ";
        if (!menu.GetChildren().empty())
            classes += " parentSideMenu parentSubMenu ";
        out() << "<li class=\"" << classes << "\"><a id=\"" << escapeHtml("menu_" + menu.Id()) << "\" href=\""
              << escapeHtml(menu.GetPath().empty() ? std::string() : url) << "\">" << escapeHtml(menu.GetText())
              << "</a></li>\n";
        for (const data::Menu& child : menu.GetChildren())
            render_menu(2, child, "menu_" + menu.Id());
    } else if (level == 2) {
        out() << "<li class=\"childSideMenu subMenu hiddenOnLoad" << (selected ? " selected " : " ")
              << escapeHtml(parent_id) << "\"><a href=\"" << escapeHtml(url) << "\">" << escapeHtml(menu.GetText())
              << "</a></li>\n";
    }
}

void Base::render_menus() {
    out() << "<ul class=\"nav\">\n";
    if (content.menus.empty())
        out() << "<h4>No menus</h4>\n";
    for (const data::Menu& entry : content.menus)
        render_menu(0, entry, "");
    out() << "</ul>\n";
}

void Base::render_page() {
    out() << "<br />\n";
}

void Base::render_content() {
    out() << "<div id=\"content\">\n<table id=\"old_ie_hack\" border=\"0\" cellspacing=\"0\"><tr valign=\"top\">"
             "<td class=\"navpx\"><div id=\"nav\">\n";
    render_menus();
    out() << "</div></td>\n<td><div id=\"config_pane\" class=\"config_pane\">\n<h2 id=\"config_page_title\">"
          << escapeHtml(content.page_title) << "</h2>\n";
    render_page();
    out() << "</div>\n<div class=\"page_height_cleaner\"></div><div class=\"cleaner\"></div></td></tr></table>\n"
             "<div class=\"clear\"></div>\n</div>\n";
}

void Base::render_footer() {
    out() << "<div id=\"footer\">";
    if (!content.branding.footer_html.empty())
        out() << content.branding.footer_html;
    else
        out() << "<div class=\"left_footer\">" << content.branding.footer_left_text
              << "</div><div class=\"right_footer\">" << escapeHtml(content.branding.footer_right_text)
              << "</div><br /><div class=\"cleaner\"></div>";
    out() << "</div>\n";
}

void BaseForm::row(framework::Widget& widget, const std::string& classes, const std::string& row_id) {
    std::string cls = classes;
    if (!widget.valid())
        cls += cls.empty() ? "cppcms_error_msg" : " cppcms_error_msg";
    out() << "<tr";
    if (!row_id.empty())
        out() << " id=\"" << escapeHtml(row_id) << "\"";
    if (!cls.empty())
        out() << " class=\"" << cls << "\"";
    out() << "><th>";
    if (widget.hasMessage())
        out() << escapeHtml(widget.message()) << " ";
    out() << "</th><td>" << widget.renderInput();
    if (!widget.valid())
        out() << "<span class=\"cppcms_error_msg\">" << escapeHtml(widget.errorMessage()) << "</span>";
    out() << "</td></tr>\n";
}

void BaseForm::render_hidden_widget(framework::Widget& widget, const std::string& row_id) {
    row(widget, "hiddenOnLoad", row_id);
}

void BaseForm::render_widget(framework::Widget& widget) {
    row(widget, "", "");
}

void BaseForm::render_form(framework::Form& form) {
    for (framework::Widget* w : form.widgets())
        render_widget(*w);
}

void BaseTabbed::render_widget(framework::Widget& widget) {
    if (!widget.valid())
        out() << "<span class=\"cppcms_error_msg\">" << escapeHtml(widget.errorMessage()) << "</span>";
    out() << widget.renderInput();
}

void BaseTabbed::render_scripts() {
    Base::render_scripts();
    out() << tabScript(tabbed.active_tab);
}

void BaseFormTabbed::render_scripts() {
    BaseForm::render_scripts();
    out() << tabScript(tabbed.active_tab);
}

void BaseFormTabbed::render_two_tabs(const char* first, const std::function<void()>& config,
                                     const std::function<void()>& status, const char* configId,
                                     const char* statusId) {
    out() << "<div id=\"tabcontainer\" class=\"hiddenOnLoad\">\n<ul class=\"tabnav\"><li><a href=\"#" << configId
          << "\">" << first << "</a></li><li><a href=\"#" << statusId
          << "\">Status</a></li></ul>\n"
             "<div id=\""
          << configId << "\" class=\"tabdiv\">\n";
    config();
    out() << "</div>\n<div id=\"" << statusId << "\" class=\"tabdiv\">\n";
    status();
    out() << "</div>\n</div>\n";
}

void BaseFormTabbed::render_sections(const std::vector<data::ShellOutput::Section>& sections) {
    for (const data::ShellOutput::Section& s : sections)
        out() << "<tr><td colspan=\"2\"><h3>" << escapeHtml(s.title) << "</h3><div class=\"command_output\"><pre>"
              << escapeHtml(s.output) << "</pre></div></td></tr>\n";
}

void General::render_page() {
    render_two_tabs("Configuration", [this] { render_config_tab(); }, [this] { render_status_tab(); });
}

void General::render_config_tab() {
    out() << "<div id=\"general_config\"><form method=\"post\" action=\"\">";
    render_csrf();
    out() << "\n<table>\n<tr><th>Assembly SN</th><td class=\"ui-serial-number\">"
          << escapeHtml(general.serial_number) << "</td></tr>\n<tr><th>Device ID</th><td class=\"ui-serial-number\">"
          << escapeHtml(general.device_id) << "</td></tr>\n";
    render_form(general.form);
    out() << "</table>\n</form></div>\n";
}

void General::render_status_tab() {
    out() << "<div class=\"command_output\" id=\"general_status\"><table>\n";
    render_sections(general.sections);
    out() << "</table></div>\n<div class=\"command_output\" id=\"general_dynamic_status\"><img src=\""
          << escapeHtml(content.media_root + "/images/spinner.gif") << "\" alt=\"\" /></div>\n";
}

void General::render_scripts() {
    BaseFormTabbed::render_scripts();
    out() << "var generalStatusUrl = " << scriptString(general.status_url)
          << ";\nvar generalRefreshInterval = " << general.refresh_interval << R"JS(;
function generalSection(title, text, boxed) {
  var pre = $('<pre/>').text($.trim(text == null ? '' : String(text)));
  var block = boxed ? $('<div class="command_output"/>').append(pre) : pre;
  return $('<div/>').append($('<h3/>').text(title)).append(block);
}
function DisplayError(text) {
  $('#general_dynamic_status').empty().append($('<div/>').text('Error retrieving status: ' + text));
}
function OnRequestSuccess(answer) {
  if (answer && answer.error == null) {
    var r = answer.result || {};
    var area = $('#general_dynamic_status').empty();
    area.append(generalSection('Date', r.date, false)).append('<br/>');
    area.append(generalSection('Uptime', r.uptime, false)).append('<br/>');
    area.append(generalSection('Board Temperature', r.boardTemp, false)).append('<br/>');
    area.append(generalSection('Top', r.top, true)).append('<br/>');
    area.append(generalSection('Process Status', r.processStatus, true));
  } else {
    DisplayError(answer ? JSON.stringify(answer.error) : 'no answer');
  }
}
function OnRequestError(request, status, error) {
  DisplayError(error + '[' + status + ']');
}
function OnRequestComplete() {
  setTimeout(refreshGeneralDynamicStatus, generalRefreshInterval);
}
function refreshGeneralDynamicStatus() {
  if (!$('#general_dynamic_status').is(':visible')) {
    setTimeout(refreshGeneralDynamicStatus, generalRefreshInterval);
    return;
  }
  $.ajax({ url: generalStatusUrl, type: 'POST', contentType: 'application/json; charset=UTF-8',
           dataType: 'json', data: JSON.stringify({ method: 'general_dynamic_status', params: [], id: 2 }),
           success: OnRequestSuccess, error: OnRequestError, complete: OnRequestComplete });
}
$(document).ready(function() { setTimeout(refreshGeneralDynamicStatus, generalRefreshInterval); });
)JS";
}

namespace {

struct Registration {
    Registration() {
        using framework::view_builder;
        framework::ViewPool::instance().addSkin(
            "orvelle", {
                           {"Base", view_builder<Base, data::Base>()},
                           {"BaseForm", view_builder<BaseForm, data::Base>()},
                           {"BaseFormTabbed", view_builder<BaseFormTabbed, data::BaseTabbed>()},
                           {"BaseTabbed", view_builder<BaseTabbed, data::BaseTabbed>()},
                           {"General", view_builder<General, data::General>()},
                           {"Ethernet1", view_builder<Ethernet1, data::Ethernet1>()},
                           {"Cellular", view_builder<Cellular, data::Cellular>()},
                           {"AccessPoint", view_builder<AccessPoint, data::AccessPoint>()},
                           {"Wlan", view_builder<Wlan, data::Wlan>()},
                           {"PortForwarding", view_builder<PortForwarding, data::PortForwarding>()},
                           {"OpenVPN", view_builder<OpenVPN, data::OpenVPN>()},
                           {"Meshtra3D", view_builder<Meshtra3D, data::Meshtra3D>()},
                           {"Ntpd", view_builder<Ntpd, data::Ntpd>()},
                           {"DNSServer", view_builder<DNSServer, data::DNSServer>()},
                           {"RegulatoryWifi", view_builder<RegulatoryWifi, data::RegulatoryWifi>()},
                           {"AssemblySerialN", view_builder<AssemblySerialN, data::AssemblySerialN>()},
                           {"Firmware", view_builder<Firmware, data::Firmware>()},
                           {"FirmwareUpgradeProgress", view_builder<FirmwareUpgradeProgress, data::Firmware>()},
                           {"About", view_builder<About, data::About>()},
                           {"Reboot", view_builder<Reboot, data::Reboot>()},
                           {"Advanced", view_builder<Advanced, data::Advanced>()},
                           {"WaitReboot", view_builder<WaitReboot, data::Reboot>()},
                       });
    }
    ~Registration() { framework::ViewPool::instance().removeSkin("orvelle"); }
};
const Registration registration;

}  // namespace

const char* SkinName() {
    return "orvelle";
}

}  // namespace orvelle
