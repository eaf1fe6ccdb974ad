#pragma once

#include <functional>
#include <ostream>
#include <vector>
#include <string>

#include "data/About.h"
#include "data/Advanced.h"
#include "data/Base.h"
#include "data/Cellular.h"
#include "data/Ethernet1.h"
#include "data/Meshtra3D.h"
#include "data/OpenVPN.h"
#include "data/PortForwarding.h"
#include "data/Regulatory.h"
#include "data/TimeAndDns.h"
#include "data/Wifi.h"
#include "data/Firmware.h"
#include "data/General.h"
#include "framework/View.h"
#include "framework/Widgets.h"

// The views of the skin "orvelle": the page skeleton and the form and tab variants every page
// view derives from.
namespace orvelle {

class Base : public framework::BaseView {
  public:
    Base(std::ostream& out, data::Base& content) : framework::BaseView(out), content(content) {}
    void render() override;
    ~Base() override = default;
    virtual void render_head();
    virtual void render_alerts();
    virtual void render_messages();
    virtual void render_scripts();
    virtual void render_banner();
    virtual void render_menu(int level, const data::Menu& menu, const std::string& parent_id);
    virtual void render_menus();
    virtual void render_page();
    virtual void render_content();
    virtual void render_footer();

  protected:
    // A media URL with the build revision.
    std::string media(const std::string& path) const;
    // An address of the site by mapper path; "" without an application.
    std::string link(const std::string& path) const;
    // The hidden token input every POST form writes first.
    void render_csrf();
    data::Base& content;
};

class BaseForm : public Base {
  public:
    using Base::Base;
    virtual void render_hidden_widget(framework::Widget& widget, const std::string& row_id);
    virtual void render_widget(framework::Widget& widget);
    virtual void render_form(framework::Form& form);

  private:
    void row(framework::Widget& widget, const std::string& classes, const std::string& row_id);
};

class BaseTabbed : public Base {
  public:
    BaseTabbed(std::ostream& out, data::BaseTabbed& content) : Base(out, content), tabbed(content) {}
    virtual void render_widget(framework::Widget& widget);
    void render_scripts() override;

  protected:
    data::BaseTabbed& tabbed;
};

class BaseFormTabbed : public BaseForm {
  public:
    BaseFormTabbed(std::ostream& out, data::BaseTabbed& content) : BaseForm(out, content), tabbed(content) {}
    void render_scripts() override;

  protected:
    // The two-tab frame (first heading, then "Status"), each tab's content from its callback.
    void render_two_tabs(const char* first, const std::function<void()>& config, const std::function<void()>& status,
                         const char* configId = "config_tab", const char* statusId = "status_tab");
    // One row per section: its title, then its output preformatted.
    void render_sections(const std::vector<data::ShellOutput::Section>& sections);
    data::BaseTabbed& tabbed;
};

class General : public BaseFormTabbed {
  public:
    General(std::ostream& out, data::General& content) : BaseFormTabbed(out, content), general(content) {}
    virtual void render_config_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::General& general;
};

class Firmware : public BaseFormTabbed {
  public:
    Firmware(std::ostream& out, data::Firmware& content) : BaseFormTabbed(out, content), firmware(content) {}
    virtual void render_status_page();
    virtual void render_config_page();
    void render_page() override;
    void render_content() override;
    void render_scripts() override;

  protected:
    data::Firmware& firmware;
};

class FirmwareUpgradeProgress : public Base {
  public:
    FirmwareUpgradeProgress(std::ostream& out, data::Firmware& content) : Base(out, content), firmware(content) {}
    void render_page() override;
    void render_scripts() override;

  protected:
    data::Firmware& firmware;
};

class About : public BaseFormTabbed {
  public:
    About(std::ostream& out, data::About& content) : BaseFormTabbed(out, content), about(content) {}
    void render_page() override;
    void render_scripts() override;

  protected:
    data::About& about;
};

// The web password and the system log; the page's other forms have their slots but are not shown.
class Advanced : public BaseFormTabbed {
  public:
    Advanced(std::ostream& out, data::Advanced& content) : BaseFormTabbed(out, content), advanced(content) {}
    virtual void render_administration_tab();
    virtual void render_password_tab();
    virtual void render_configuration_tab();
    virtual void render_syslog_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::Advanced& advanced;
};

class Reboot : public Base {
  public:
    Reboot(std::ostream& out, data::Reboot& content) : Base(out, content), reboot(content) {}
    void render_page() override;

  protected:
    data::Reboot& reboot;
};

class WaitReboot : public Base {
  public:
    WaitReboot(std::ostream& out, data::Reboot& content) : Base(out, content), reboot(content) {}
    void render_content() override;
    void render_scripts() override;

  protected:
    data::Reboot& reboot;
};

class Ethernet1 : public BaseFormTabbed {
  public:
    Ethernet1(std::ostream& out, data::Ethernet1& content) : BaseFormTabbed(out, content), ethernet(content) {}
    virtual void render_config_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::Ethernet1& ethernet;
};

// Preset rules as text, a form per user rule (one of them open for editing) and the add row.
class PortForwarding : public BaseTabbed {
  public:
    PortForwarding(std::ostream& out, data::PortForwarding& content) : BaseTabbed(out, content), forwarding(content) {}
    virtual void render_config_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::PortForwarding& forwarding;
};

class OpenVPN : public BaseFormTabbed {
  public:
    OpenVPN(std::ostream& out, data::OpenVPN& content) : BaseFormTabbed(out, content), vpn(content) {}
    virtual void render_common_config_tab();
    virtual void render_file_config_tab();
    virtual void render_remote_config_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::OpenVPN& vpn;
};

class Meshtra3D : public BaseFormTabbed {
  public:
    Meshtra3D(std::ostream& out, data::Meshtra3D& content) : BaseFormTabbed(out, content), cloud(content) {}
    virtual void render_common_config_tab();
    virtual void render_mesh_tab();
    virtual void render_cellular_tab();
    virtual void render_openvpn_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    // A tab's wrapper holding a form of its rows.
    void render_tab_form(const char* wrapper, framework::Form& form);
    data::Meshtra3D& cloud;
};

class Ntpd : public BaseFormTabbed {
  public:
    Ntpd(std::ostream& out, data::Ntpd& content) : BaseFormTabbed(out, content), ntpd(content) {}
    virtual void render_config_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::Ntpd& ntpd;
};

class DNSServer : public BaseFormTabbed {
  public:
    DNSServer(std::ostream& out, data::DNSServer& content) : BaseFormTabbed(out, content), dns(content) {}
    virtual void render_config_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::DNSServer& dns;
};

// A page of its own, without the site's frame or script library.
class RegulatoryWifi : public framework::BaseView {
  public:
    RegulatoryWifi(std::ostream& out, data::RegulatoryWifi& content) : framework::BaseView(out), wifi(content) {}
    void render() override;

  protected:
    data::RegulatoryWifi& wifi;
};

class AssemblySerialN : public BaseFormTabbed {
  public:
    AssemblySerialN(std::ostream& out, data::AssemblySerialN& content) : BaseFormTabbed(out, content), serial(content) {}
    virtual void render_config_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::AssemblySerialN& serial;
};

class Cellular : public BaseFormTabbed {
  public:
    Cellular(std::ostream& out, data::Cellular& content) : BaseFormTabbed(out, content), cellular(content) {}
    virtual void render_config_tab();
    virtual void render_gprs_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::Cellular& cellular;
};

class AccessPoint : public BaseFormTabbed {
  public:
    AccessPoint(std::ostream& out, data::AccessPoint& content) : BaseFormTabbed(out, content), ap(content) {}
    virtual void render_config_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::AccessPoint& ap;
};

class Wlan : public BaseFormTabbed {
  public:
    Wlan(std::ostream& out, data::Wlan& content) : BaseFormTabbed(out, content), wlan(content) {}
    virtual void render_config_tab();
    virtual void render_status_tab();
    void render_page() override;
    void render_scripts() override;

  protected:
    data::Wlan& wlan;
};

// The page scripts' reader of object literals ("{ 'state' : 'done' }") that never runs them.
extern const char* const kReadLiteralScript;

// A text as a script string literal, safe inside a script element.
std::string scriptString(const std::string& text);

// Keeps the skin's registration in the program (it is made at static initialisation).
const char* SkinName();

}  // namespace orvelle
