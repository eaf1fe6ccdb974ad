#pragma once

#include <string>
#include <vector>

namespace orvelle::framework {
class Application;
}

namespace orvelle::data {

// One entry of the side navigation, with its sub-entries.
class Menu {
  public:
    Menu() = default;
    Menu(const std::string& text, const std::string& path, const std::string& parameter = {})
        : _text(text), _path(path), _parameter(parameter) {}
    virtual ~Menu() = default;

    // The text with each blank made "_".
    std::string Id() const;
    // "" without a path; else the mapper's URL of the path (with the parameter when there is one).
    std::string Url(const framework::Application& app) const;

    const std::string& GetText() const { return _text; }
    void SetText(const std::string& text) { _text = text; }
    const std::string& GetPath() const { return _path; }
    void SetPath(const std::string& path) { _path = path; }
    const std::string& GetParameter() const { return _parameter; }
    void SetParameter(const std::string& parameter) { _parameter = parameter; }
    const std::vector<Menu>& GetChildren() const { return _children; }
    std::vector<Menu>& GetChildren() { return _children; }

    // Appends a copy of the child, its children included; an entry cannot take itself.
    Menu& operator<<(const Menu& child);

  private:
    std::string _text;
    std::string _path;
    std::string _parameter;
    std::vector<Menu> _children;
};

}  // namespace orvelle::data
