/*
 * Routes a request's URL through a tree of applications and builds links back out of the same
 * tree. Inbound, a dispatcher tries its rules in order, and a rule made by attach() passes one
 * captured group to the child's main() as the child's own URL. Outbound, a mapper finds a key's
 * pattern, fills in the parameters and wraps the result in each ancestor's mapping up to the top.
 * The request context is held at the top application, so the others reach it through their parent
 * links.
 */
#include "framework/Application.h"

#include <stdexcept>

#include "framework/Service.h"

namespace orvelle::framework {

namespace {

// Replaces "{n}" by the n-th value (1-based); a missing value gives "".
std::string fill(const std::string& pattern, const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{') {
            const auto close = pattern.find('}', i);
            // An empty "{}" is copied as it stands, as is a brace that is never closed.
            if (close != std::string::npos && close > i + 1) {
                const std::string digits = pattern.substr(i + 1, close - i - 1);
                // At most three digits, so std::stoul cannot overflow here.
                if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 4) {
                    const std::size_t n = std::stoul(digits);
                    if (n >= 1 && n <= values.size())
                        out += values[n - 1];
                    // Continues after the brace; inserted text is not scanned again, so a value
                    // holding "{1}" stays literal.
                    i = close;
                    continue;
                }
            }
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace

void UrlDispatcher::map(const std::string& pattern, Handler handler) {
    map(pattern, std::move(handler), {});
}

void UrlDispatcher::map(const std::string& pattern, Handler handler, std::vector<int> groups) {
    // The pattern is compiled at registration, so a bad one throws here and not while a request is
    // served.
    _rules.push_back(
        Rule{Regex(pattern), std::move(groups), [handler = std::move(handler)](const auto& arguments) {
                 handler(arguments);
                 return true;
             }});
}

void UrlDispatcher::mapDelegate(const std::string& pattern, int group,
                                std::function<bool(const std::string&)> delegate) {
    _rules.push_back(Rule{Regex(pattern), {group}, [delegate = std::move(delegate)](const auto& arguments) {
                              return delegate(arguments.at(0));
                          }});
}

// The first matching rule decides: when its delegate returns false, so does dispatch(), and later
// rules are not tried.
bool UrlDispatcher::dispatch(const std::string& url) const {
    std::vector<std::string> groups;
    for (const Rule& rule : _rules) {
        if (!rule.pattern.fullMatch(url, groups))
            continue;
        std::vector<std::string> arguments;
        if (rule.groups.empty()) {
            // Without a group list the handler gets each captured group in order; groups[0], the
            // whole URL, is left out.
            arguments.assign(groups.begin() + 1, groups.end());
        } else {
            for (int g : rule.groups)
                arguments.push_back(g >= 0 && static_cast<std::size_t>(g) < groups.size() ? groups[g] : "");
        }
        return rule.run(arguments);
    }
    return false;
}

void UrlMapper::assign(const std::string& key, const std::string& url) {
    _keys[key] = url;
}

std::string UrlMapper::keyUrl(const std::string& key, const std::vector<std::string>& parameters,
                              bool& found) const {
    const auto it = _keys.find(key);
    found = it != _keys.end();
    return found ? fill(it->second, parameters) : std::string();
}

// Parts before the last slash name children to descend through, from the top application if the
// path starts with "/", else from the owner. With key pattern "/item/{1}", parameter "5", mapping
// "/shop{1}" and top root "/app", the result is "/app/shop/item/5". An unknown child or key gives
// "".
std::string UrlMapper::url(const std::string& path, const std::vector<std::string>& parameters) const {
    const Application* app = &_owner;
    std::string rest = path;
    if (!rest.empty() && rest.front() == '/') {
        app = &_owner.root();
        rest.erase(0, 1);
    }
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const auto slash = rest.find('/', begin);
        parts.push_back(rest.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin));
        if (slash == std::string::npos)
            break;
        begin = slash + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        app = app->child(parts[i]);
        if (!app)
            return {};
    }
    std::string key = parts.back();
    bool found = false;
    std::string inner = app->_mapper.keyUrl(key, parameters, found);
    if (!found) {
        // A key wins over a child of the same name; a child named last stands for its own "" key.
        const Application* named = app->child(key);
        if (!named)
            return {};
        app = named;
        inner = app->_mapper.keyUrl("", parameters, found);
        if (!found)
            return {};
    }
    // Works from the innermost mapping outwards, since each parent's pattern encloses the URL
    // built so far.
    for (; app->_parent; app = app->_parent)
        inner = fill(app->_mapping, {inner});
    return app->_mapper._root + inner;
}

Application& Application::attach(std::unique_ptr<Application> child, const std::string& name,
                                 const std::string& mapping, const std::string& pattern, int group) {
    if (!child)
        throw std::invalid_argument("attach: no application");
    // Taken before the pointer is moved into _children; the object itself stays put, so the rule's
    // captured reference still refers to it.
    Application& attached = *child;
    attached._parent = this;
    attached._mapping = mapping;
    _children[name] = std::move(child);
    _dispatcher.mapDelegate(pattern, group,
                            [&attached](const std::string& url) { return attached.main(url); });
    return attached;
}

Application& Application::root() {
    Application* app = this;
    while (app->_parent)
        app = app->_parent;
    return *app;
}

const Application& Application::root() const {
    const Application* app = this;
    while (app->_parent)
        app = app->_parent;
    return *app;
}

// Throws std::logic_error when the top application has no context, so request() and response() can
// be used only while one is set.
Context& Application::context() {
    Context* context = root()._context;
    if (!context)
        throw std::logic_error("no request is being served");
    return *context;
}

Request& Application::request() {
    return context().request;
}
Response& Application::response() {
    return context().response;
}

Application* Application::child(const std::string& name) const {
    const auto it = _children.find(name);
    return it == _children.end() ? nullptr : it->second.get();
}

}  // namespace orvelle::framework
