#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace orvelle::framework {

class Application;

// What a view renders. The application that renders it is set beside it, for links and the request.
class BaseContent {
  public:
    virtual ~BaseContent() = default;
    const Application* app = nullptr;
    // The path the request asked for, below the top application's mount.
    std::string path_info;
    // The token every page POST form carries (see the service's login check).
    std::string csrf_token;
};

class BaseView {
  public:
    explicit BaseView(std::ostream& out) : _out(out) {}
    virtual ~BaseView() = default;
    virtual void render() = 0;

  protected:
    std::ostream& out() { return _out; }

  private:
    std::ostream& _out;
};

// Rendering with content that is not of the view's record class.
class ViewError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using ViewBuilder = std::function<std::unique_ptr<BaseView>(std::ostream&, BaseContent&)>;

template <class View, class Content>
ViewBuilder view_builder() {
    return [](std::ostream& out, BaseContent& content) -> std::unique_ptr<BaseView> {
        auto* typed = dynamic_cast<Content*>(&content);
        if (!typed)
            throw ViewError("cppcms::views::generator: an attempt to use content of invalid type");
        return std::make_unique<View>(out, *typed);
    };
}

// The skins compiled into the program, filled at static initialisation. The first skin added is the
// default.
class ViewPool {
  public:
    static ViewPool& instance();
    void addSkin(const std::string& skin, std::map<std::string, ViewBuilder> views);
    void removeSkin(const std::string& skin);
    bool has(const std::string& skin, const std::string& view) const;
    // Throws ViewError for an unknown skin or view, or content of the wrong class.
    void render(const std::string& skin, const std::string& view, std::ostream& out, BaseContent& content) const;
    const std::string& defaultSkin() const { return _default; }

  private:
    std::map<std::string, std::map<std::string, ViewBuilder>> _skins;
    std::string _default;
};

}  // namespace orvelle::framework
