#pragma once

#include <string>
#include <vector>

#include "data/Base.h"
#include "framework/Application.h"
#include "framework/Service.h"
#include "framework/Widgets.h"

namespace orvelle::apps {

// Every page application: the common record fields, the request helpers and rendering by view name.
class Base : public framework::Application {
  public:
    Base(framework::Service& service, const std::string& name);
    ~Base() override = default;

    const std::string& GetAppVolumeName() const { return _name; }
    virtual void Prepare(data::Base& record);
    virtual void PrepareMenus(std::vector<data::Menu>& menus);

    bool HttpGet();
    bool HttpPost();
    bool HttpPut();
    std::string HttpGet(const std::string& name);
    std::string HttpPost(const std::string& name);
    // Loads the form from the request and validates it.
    bool ValidateForm(framework::Form& form);
    bool UsingInternalServer() const;

    framework::Service& service() { return _service; }
    const framework::Settings& settings() const { return _service.settings(); }
    // Renders the view of the default skin into the response.
    void render(const std::string& view, framework::BaseContent& record);

    // The build's date and time as the compiler gives them ("Dec 19 202621:03:07").
    static std::string Revision();

  private:
    framework::Service& _service;
    std::string _name;
};

// "/" + the async root + "/" + the RPC root: where the page scripts post their status calls.
std::string StatusUrl(const framework::Settings& settings);

}  // namespace orvelle::apps
