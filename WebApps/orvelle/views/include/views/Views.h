#pragma once

#include <ostream>
#include <string>

#include "data/Base.h"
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

// A text as a script string literal, safe inside a script element.
std::string scriptString(const std::string& text);

// Keeps the skin's registration in the program (it is made at static initialisation).
const char* SkinName();

}  // namespace orvelle
