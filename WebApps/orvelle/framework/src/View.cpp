/*
 * Keeps a table of view builders for each skin name and renders a view on request. Skins are
 * registered first; render then finds the skin, finds the view in it, and builds and renders it in
 * one step, throwing ViewError if either lookup fails.
 */
#include "framework/View.h"

namespace orvelle::framework {

ViewPool& ViewPool::instance() {
    static ViewPool pool;
    return pool;
}

void ViewPool::addSkin(const std::string& skin, std::map<std::string, ViewBuilder> views) {
    _skins[skin] = std::move(views);
    if (_default.empty())
        _default = skin;
}

// Removing the default skin makes the first one left in _skins the default, or none when the table
// is empty.
void ViewPool::removeSkin(const std::string& skin) {
    _skins.erase(skin);
    if (_default == skin)
        _default = _skins.empty() ? std::string() : _skins.begin()->first;
}

bool ViewPool::has(const std::string& skin, const std::string& view) const {
    const auto s = _skins.find(skin);
    return s != _skins.end() && s->second.count(view) != 0;
}

// An empty skin name stands for the default skin.
void ViewPool::render(const std::string& skin, const std::string& view, std::ostream& out,
                      BaseContent& content) const {
    const auto s = _skins.find(skin.empty() ? _default : skin);
    if (s == _skins.end())
        throw ViewError("no such skin " + skin);
    const auto v = s->second.find(view);
    if (v == s->second.end())
        throw ViewError("no such view " + view);
    v->second(out, content)->render();
}

}  // namespace orvelle::framework
