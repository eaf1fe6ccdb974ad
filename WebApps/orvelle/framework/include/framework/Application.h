#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Regex.h"

namespace orvelle::framework {

class Application;
struct Context;
struct Request;
class Response;

// Patterns tried in the order they were added; the first that matches the whole remaining URL
// takes the request, its groups as the handler's arguments.
class UrlDispatcher {
  public:
    using Handler = std::function<void(const std::vector<std::string>& arguments)>;
    // The handler gets groups 1..n.
    void map(const std::string& pattern, Handler handler);
    // The handler gets the named groups (0 is the whole match).
    void map(const std::string& pattern, Handler handler, std::vector<int> groups);
    // A rule that may decline (a child application that found nothing).
    void mapDelegate(const std::string& pattern, int group, std::function<bool(const std::string&)> delegate);
    // False when no pattern took the URL.
    bool dispatch(const std::string& url) const;

  private:
    struct Rule {
        Regex pattern;
        std::vector<int> groups;  // empty: all of them
        std::function<bool(const std::vector<std::string>&)> run;
    };
    std::vector<Rule> _rules;
};

// Builds links by name. A path such as "/settings/firmware" walks from the top application through
// the children's names to a key of the last one; "/settings/" names that child's default key ("").
// Each application's URL goes into its parent's mapping at "{1}", under the top's root.
class UrlMapper {
  public:
    explicit UrlMapper(Application& owner) : _owner(owner) {}
    // The URL of a key, with "{1}", "{2}", ... for parameters.
    void assign(const std::string& key, const std::string& url);
    void assign(const std::string& url) { assign("", url); }
    // The prefix of every URL; set on the top application.
    void root(const std::string& prefix) { _root = prefix; }
    const std::string& root() const { return _root; }
    // Empty when a part of the path names nothing.
    std::string url(const std::string& path, const std::vector<std::string>& parameters = {}) const;

  private:
    friend class Application;
    std::string keyUrl(const std::string& key, const std::vector<std::string>& parameters, bool& found) const;

    Application& _owner;
    std::map<std::string, std::string> _keys;
    std::string _root;
};

class Application {
  public:
    Application() = default;
    virtual ~Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The request entry: dispatches the remaining URL; false means not found (404).
    virtual bool main(const std::string& url) { return _dispatcher.dispatch(url); }

    // Takes the child; URLs matching the pattern go to it with the text of the group, and its links
    // go through the mapping ("/settings{1}").
    Application& attach(std::unique_ptr<Application> child, const std::string& name,
                        const std::string& mapping, const std::string& pattern, int group);

    UrlDispatcher& dispatcher() { return _dispatcher; }
    UrlMapper& mapper() { return _mapper; }
    const UrlMapper& mapper() const { return _mapper; }
    Application* parent() const { return _parent; }
    Application& root();
    const Application& root() const;
    Application* child(const std::string& name) const;

    std::string url(const std::string& path, const std::vector<std::string>& parameters = {}) const {
        return _mapper.url(path, parameters);
    }

    // The request being served; set on the top application by the service.
    Context& context();
    Request& request();
    Response& response();
    void setContext(Context* context) { _context = context; }

  private:
    friend class UrlMapper;
    UrlDispatcher _dispatcher;
    UrlMapper _mapper{*this};
    Application* _parent = nullptr;
    Context* _context = nullptr;
    std::string _mapping = "{1}";
    std::map<std::string, std::unique_ptr<Application>> _children;
};

}  // namespace orvelle::framework
