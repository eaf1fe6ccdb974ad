#include "apps/Base.h"

#include <sstream>

#include "framework/View.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

std::string absolute(std::string path) {
    if (!path.empty() && path.front() != '/')
        path.insert(path.begin(), '/');
    return path;
}

}  // namespace

Base::Base(framework::Service& service, const std::string& name) : _service(service), _name(name) {}

std::string Base::Revision() {
    return std::string(__DATE__) + __TIME__;
}

void Base::Prepare(data::Base& record) {
    const framework::Settings& s = settings();
    record.branding.footer_right_text = s.getString("orvelle.branding.footer_right_text", "");
    record.branding.footer_left_text = s.getString("orvelle.branding.footer_left_text", "");
    record.branding.banner_text = s.getString("orvelle.branding.banner_text", "");
    record.branding.window_text = s.getString("orvelle.branding.window_text", "");
    record.branding.banner_html = s.getString("orvelle.branding.banner_html", "");
    record.branding.footer_html = s.getString("orvelle.branding.footer_html", "");
    PrepareMenus(record.menus);
    record.media_root = absolute(util::EnvOrSettings("MEDIA_ROOT", "orvelle.media_root", s));
    record.plugin_media_path =
        absolute(util::EnvOrSettings("PLUGIN_MEDIA_ROOT", "orvelle.plugin_media_root", s)) + "/" + _name;
    record.revision = Revision();
    record.reboot_required = util::IsRebootRequired();
}

void Base::PrepareMenus(std::vector<data::Menu>& menus) {
    data::Menu settingsMenu("Settings", "");
    settingsMenu << data::Menu("Firmware", "/settings/firmware") << data::Menu("Reboot", "/settings/reboot")
                 << data::Menu("Advanced", "/settings/advanced");
    menus.push_back(settingsMenu);
}

bool Base::HttpGet() {
    return request().method == "GET";
}
bool Base::HttpPost() {
    return request().method == "POST";
}
bool Base::HttpPut() {
    return request().method == "PUT";
}
std::string Base::HttpGet(const std::string& name) {
    return request().getValue(name);
}
std::string Base::HttpPost(const std::string& name) {
    return request().postValue(name);
}

bool Base::ValidateForm(framework::Form& form) {
    form.load(request());
    return form.validate();
}

bool Base::UsingInternalServer() const {
    return settings().getString("service.api") == "http";
}

void Base::render(const std::string& view, framework::BaseContent& record) {
    record.app = this;
    record.path_info = request().path;
    record.csrf_token = context().csrfToken;
    std::ostringstream page;
    framework::ViewPool::instance().render("", view, page, record);
    response().body = page.str();
    response().setHeader("Content-Type", "text/html; charset=utf-8");
}

std::string StatusUrl(const framework::Settings& settings) {
    return "/" + settings.getString("orvelle.root.async") + "/" + settings.getString("orvelle.root.rpc");
}

}  // namespace orvelle::apps
