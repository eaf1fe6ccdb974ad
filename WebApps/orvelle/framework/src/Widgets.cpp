/*
 * Turns request values into typed form fields, checks them and writes the fields back as HTML. A
 * widget goes through load, then validate, and can then be read or rendered again with what the
 * user sent. Load replaces the state of the previous request, and validate judges only that state.
 * Form runs the same steps over its own widgets and those of nested forms, after giving names to
 * the nameless ones, since a name is what ties a rendered field to its posted value.
 */
#include "framework/Widgets.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>

#include "framework/Http.h"
#include "framework/Service.h"
#include "platform/DurableFile.h"
#include "platform/TextCheck.h"

namespace orvelle::framework {

namespace {

// Code points of valid UTF-8; -1 for anything else.
long utf8Length(const std::string& text) {
    long count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
        // continuation byte, or 0xF8 and above, gives 0 and fails, as does a sequence cut off by
        // the end of the text.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return -1;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return -1;
        i += n;
        ++count;
    }
    return count;
}

std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + escapeHtml(value) + "\"";
}

}  // namespace

// renderBefore leaves its tag open so that _attributes still lands inside it; renderAfter comes
// last to finish the element.
std::string Widget::renderInput() const {
    std::string out = renderBefore();
    if (!_attributes.empty())
        out += " " + _attributes;
    return out + renderAfter();
}

// The first value of that name wins. Null means the field was not sent, which is different from
// sent empty. The pointer leads into the request, so it holds only as long as those values stay
// unchanged.
const std::string* Widget::find(const Request& request) const {
    const FormValues& values = request.method == "POST" ? request.post : request.get;
    for (const auto& [n, v] : values)
        if (n == _name)
            return &v;
    return nullptr;
}

std::string Widget::commonAttributes() const {
    std::string out = attribute("name", _name);
    if (!_id.empty())
        out += attribute("id", _id);
    return out;
}

void Text::load(const Request& request) {
    const std::string* v = find(request);
    _set = v != nullptr;
    _value = v ? *v : std::string();
}

bool Text::validate() {
    // Limits count code points, not bytes: "é" has length 1. A field that was not sent counts as
    // empty text, so a minimum of 1 makes it required; a negative _max means no upper limit.
    const long length = utf8Length(_value);
    // A NUL cuts what every reader of the store gets; overlong forms and surrogates are no text.
    bool ok = length >= 0 && length >= _min && (_max < 0 || length <= _max) &&
              _value.find('\0') == std::string::npos && platform::utf8Fault(_value).empty();
    valid(ok);
    return ok;
}

std::string Text::renderBefore() const {
    std::string out = std::string("<input type=\"") + type() + "\"" + commonAttributes();
    if (showValue() && _set)
        out += attribute("value", _value);
    return out;
}

// Text::validate comes first, so the pattern sees only text that passed the length and UTF-8
// checks. The second call of valid replaces the result set there with the combined one.
bool RegexField::validate() {
    const bool ok = Text::validate() && _regex->fullMatch(value());
    valid(ok);
    return ok;
}

void Numeric::load(const Request& request) {
    const std::string* v = find(request);
    _bad = false;
    _set = false;
    _text = v ? *v : std::string();
    if (_text.empty())
        return;
    // Nineteen digits at most keep stoull from overflowing: 9999999999999999999 is still below
    // 2^64. Signs, blanks and dots count as bad. On the early returns _value keeps its old number,
    // so _set decides whether it counts.
    if (_text.size() > 19 || !std::all_of(_text.begin(), _text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        _bad = true;
        return;
    }
    _value = std::stoull(_text);
    _set = true;
}

bool Numeric::validate() {
    // Bad text fails even in an optional field; an empty one fails only when required.
    bool ok = !_bad && (_set ? _value >= _low && _value <= _high : !_required);
    valid(ok);
    return ok;
}

std::string Numeric::renderBefore() const {
    std::string out = "<input type=\"text\"" + commonAttributes();
    // An accepted number comes back in plain form, "007" as "7", while rejected text is shown
    // again as it was typed.
    if (_set)
        out += attribute("value", std::to_string(_value));
    else if (!_text.empty())
        out += attribute("value", _text);
    return out;
}

void Checkbox::load(const Request& request) {
    // Browsers leave an unchecked box out of the form, so its presence is the value and the text
    // sent with it does not matter.
    _value = find(request) != nullptr;
}

std::string Checkbox::renderBefore() const {
    return "<input type=\"checkbox\"" + commonAttributes() + " value=\"y\"" + (_value ? " checked=\"checked\"" : "");
}

void Select::add(const std::string& text, const std::string& optionId) {
    _options.push_back({optionId, text});
}

std::string Select::selectedId() const {
    return _selected >= 0 && static_cast<std::size_t>(_selected) < _options.size() ? _options[_selected].id : "";
}

// Among options with equal ids the first is selected; an unknown id leaves nothing selected.
void Select::selectedId(const std::string& optionId) {
    _selected = -1;
    for (std::size_t i = 0; i < _options.size(); ++i)
        if (_options[i].id == optionId) {
            _selected = static_cast<int>(i);
            return;
        }
}

void Select::load(const Request& request) {
    const std::string* v = find(request);
    _bad = false;
    _selected = -1;
    if (!v)
        return;
    selectedId(*v);
    // An id that is not among the options fails validation even in an optional field, whereas a
    // missing field is merely unselected. Options must therefore be added before load.
    _bad = _selected < 0;
}

bool Select::validate() {
    const bool ok = !_bad && (_selected >= 0 || !_required);
    valid(ok);
    return ok;
}

std::string Select::renderBefore() const {
    return "<select" + commonAttributes() + (multiple() ? " multiple=\"multiple\"" : "");
}

std::string Select::renderAfter() const {
    std::string out = ">";
    for (std::size_t i = 0; i < _options.size(); ++i) {
        out += "<option" + attribute("value", _options[i].id);
        if (chosen(i))
            out += " selected=\"selected\"";
        out += ">" + escapeHtml(_options[i].text) + "</option>";
    }
    return out + "</select>";
}

std::vector<std::string> SelectMultiple::selectedIds() const {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < _options.size() && i < _chosen.size(); ++i)
        if (_chosen[i])
            ids.push_back(_options[i].id);
    return ids;
}

void SelectMultiple::selectedIds(const std::vector<std::string>& ids) {
    // _chosen runs parallel to _options. Options added later have no entry yet, and the bounds
    // checks in selectedIds and chosen treat them as not chosen.
    _chosen.assign(_options.size(), false);
    for (std::size_t i = 0; i < _options.size(); ++i)
        _chosen[i] = std::find(ids.begin(), ids.end(), _options[i].id) != ids.end();
}

void SelectMultiple::load(const Request& request) {
    _chosen.assign(_options.size(), false);
    _bad = false;
    const FormValues& values = request.method == "POST" ? request.post : request.get;
    for (const auto& [n, v] : values) {
        if (n != name())
            continue;
        bool known = false;
        for (std::size_t i = 0; i < _options.size(); ++i)
            if (_options[i].id == v)
                _chosen[i] = known = true;
        // One unknown id spoils the whole field, even if the other ids sent are known.
        _bad = _bad || !known;
    }
}

bool SelectMultiple::validate() {
    const bool ok = !_bad && (!_required || !selectedIds().empty());
    valid(ok);
    return ok;
}

bool SelectMultiple::chosen(std::size_t index) const {
    return index < _chosen.size() && _chosen[index];
}

// The first upload for this field counts. Without one, the path, name, type and size keep their
// old values, so _given must be checked before using them.
void File::load(const Request& request) {
    _given = false;
    for (const UploadedFile& f : request.files)
        if (f.field == name()) {
            _given = true;
            _path = f.path;
            _name = f.filename;
            _type = f.mimeType;
            _size = f.size;
            return;
        }
}

bool File::validate() {
    bool ok = true;
    if (!_given) {
        ok = !_required;
    } else {
        ok = _size >= _min && _size <= _max && (!_filename || _filename->fullMatch(_name)) &&
             (!_mime || _mime->fullMatch(_type));
        if (ok && !_magic.empty()) {
            std::string head;
            // An unreadable file is treated as having an empty head. The comparison stops at the
            // end of the head, so a file shorter than a magic string does not match it.
            if (!platform::readRegularFileHead(_path, head, 64, O_NOFOLLOW))
                head.clear();
            ok = std::any_of(_magic.begin(), _magic.end(),
                             [&head](const std::string& m) { return head.compare(0, m.size(), m) == 0; });
        }
    }
    valid(ok);
    return ok;
}

bool File::saveTo(const std::string& to) {
    if (!_given)
        return false;
    // rename replaces an existing target but cannot cross file systems. On failure _path still
    // names the upload; on success it follows the file to its new place.
    if (std::rename(_path.c_str(), to.c_str()) != 0)
        return false;
    _path = to;
    return true;
}

std::string File::renderBefore() const {
    return "<input type=\"file\"" + commonAttributes();
}

void Submit::load(const Request& request) {
    _pressed = find(request) != nullptr;
}

std::string Submit::renderBefore() const {
    return "<input type=\"submit\"" + commonAttributes() + attribute("value", _value);
}

// Walks nested forms in place, so widgets come out in the order of the items.
void Form::collect(std::vector<Widget*>& out) {
    for (const Item& item : _items) {
        if (item.widget)
            out.push_back(item.widget);
        else
            item.form->collect(out);
    }
}

// Numbers only the nameless widgets, in collect order: nameless, "user", nameless become _1, user,
// _2. The form that loads a post must therefore be built in the same order as the one that was
// rendered.
void Form::assignNames() {
    if (_named)
        return;
    _named = true;
    std::vector<Widget*> all;
    collect(all);
    int next = 1;
    for (Widget* w : all)
        if (!w->hasName())
            w->name("_" + std::to_string(next++));
}

std::vector<Widget*> Form::widgets() {
    assignNames();
    std::vector<Widget*> all;
    collect(all);
    return all;
}

void Form::load(const Request& request) {
    for (Widget* w : widgets())
        w->load(request);
}

bool Form::validate() {
    bool ok = true;
    // validate stands left of && so that widgets after a failed one are still checked and get
    // their own valid mark.
    for (Widget* w : widgets())
        ok = w->validate() && ok;
    return ok;
}

void Form::clear() {
    for (Widget* w : widgets())
        w->clear();
}

}  // namespace orvelle::framework
