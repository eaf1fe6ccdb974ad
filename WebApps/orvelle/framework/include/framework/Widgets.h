#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Regex.h"

namespace orvelle::framework {

struct Request;

// Form widgets. An input is written in two parts with the widget's attribute text between them
// (renderBefore, attributes(), renderAfter), so views can add their own attributes.
class Widget {
  public:
    Widget() = default;
    virtual ~Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    const std::string& name() const { return _name; }
    void name(const std::string& n) { _name = n; }
    bool hasName() const { return !_name.empty(); }
    const std::string& id() const { return _id; }
    void id(const std::string& i) { _id = i; }
    // The label.
    const std::string& message() const { return _message; }
    void message(const std::string& m) { _message = m; }
    bool hasMessage() const { return !_message.empty(); }
    const std::string& errorMessage() const { return _error; }
    void errorMessage(const std::string& e) { _error = e; }
    const std::string& attributes() const { return _attributes; }
    void attributes(const std::string& a) { _attributes = a; }
    bool valid() const { return _valid; }
    void valid(bool v) { _valid = v; }

    // Reads the widget's value from the request's form (POST) or query (GET) values.
    virtual void load(const Request& request) = 0;
    // Checks the loaded value; sets valid().
    virtual bool validate() {
        _valid = true;
        return true;
    }
    virtual void clear() {}
    // Hidden inputs are written without a label row by the views that care.
    virtual bool isHidden() const { return false; }

    virtual std::string renderBefore() const = 0;
    virtual std::string renderAfter() const { return " />"; }
    std::string renderInput() const;

  protected:
    // The posted value of this widget (POST body for POST requests, else the query); null when absent.
    const std::string* find(const Request& request) const;
    std::string commonAttributes() const;  // name="..." id="..."

  private:
    std::string _name, _id, _message, _error, _attributes;
    bool _valid = true;
};

// A text input; length limits count characters (UTF-8 code points). A maximum of -1 is none.
class Text : public Widget {
  public:
    Text() = default;
    const std::string& value() const { return _value; }
    void value(const std::string& v) {
        _value = v;
        _set = true;
    }
    bool set() const { return _set; }
    void limits(int minimum, int maximum) {
        _min = minimum;
        _max = maximum;
    }
    int minimum() const { return _min; }
    int maximum() const { return _max; }
    void nonEmpty() {
        if (_min < 1)
            _min = 1;
    }
    void load(const Request& request) override;
    bool validate() override;
    void clear() override {
        _value.clear();
        _set = false;
    }
    std::string renderBefore() const override;

  protected:
    virtual const char* type() const { return "text"; }
    virtual bool showValue() const { return true; }

  private:
    std::string _value;
    bool _set = false;
    int _min = 0;
    int _max = -1;
};

class Password : public Text {
  protected:
    const char* type() const override { return "password"; }
    bool showValue() const override { return false; }
};

class Hidden : public Text {
  public:
    bool isHidden() const override { return true; }

  protected:
    const char* type() const override { return "hidden"; }
};

// A text that must match the whole pattern.
class RegexField : public Text {
  public:
    explicit RegexField(const std::string& pattern) : _regex(std::make_shared<Regex>(pattern)) {}
    void regex(const std::string& pattern) { _regex = std::make_shared<Regex>(pattern); }
    const std::string& pattern() const { return _regex->pattern(); }
    bool validate() override;

  private:
    std::shared_ptr<Regex> _regex;
};

// Digits only, within the range.
class Numeric : public Widget {
  public:
    std::uint64_t value() const { return _value; }
    void value(std::uint64_t v) {
        _value = v;
        _set = true;
    }
    bool set() const { return _set; }
    void range(std::uint64_t low, std::uint64_t high) {
        _low = low;
        _high = high;
    }
    void nonEmpty() { _required = true; }
    void load(const Request& request) override;
    bool validate() override;
    void clear() override {
        _set = false;
        _text.clear();
    }
    std::string renderBefore() const override;

  private:
    std::string _text;
    std::uint64_t _value = 0;
    std::uint64_t _low = 0;
    std::uint64_t _high = UINT64_MAX;
    bool _set = false;
    bool _required = false;
    bool _bad = false;
};

class Checkbox : public Widget {
  public:
    bool value() const { return _value; }
    void value(bool v) { _value = v; }
    void load(const Request& request) override;
    std::string renderBefore() const override;

  private:
    bool _value = false;
};

// A single select; options are (id, text) and the posted value must be one of the ids.
class Select : public Widget {
  public:
    void add(const std::string& text, const std::string& optionId);
    void add(const std::string& text) { add(text, std::to_string(_options.size())); }
    // The selected option's id; "" with none selected (see selected()).
    std::string selectedId() const;
    int selected() const { return _selected; }
    void selected(int index) { _selected = index; }
    // Selects the option with the id; none when no id matches.
    void selectedId(const std::string& optionId);
    void nonEmpty() { _required = true; }
    void load(const Request& request) override;
    bool validate() override;
    void clear() override { _selected = -1; }
    std::string renderBefore() const override;
    std::string renderAfter() const override;

    struct Option {
        std::string id;
        std::string text;
    };
    const std::vector<Option>& options() const { return _options; }

  protected:
    virtual bool multiple() const { return false; }
    virtual bool chosen(std::size_t index) const { return static_cast<int>(index) == _selected; }
    std::vector<Option> _options;
    int _selected = -1;
    bool _required = false;
    bool _bad = false;
};

// Several options at once.
class SelectMultiple : public Select {
  public:
    std::vector<std::string> selectedIds() const;
    void selectedIds(const std::vector<std::string>& ids);
    void load(const Request& request) override;
    bool validate() override;
    void clear() override { _chosen.assign(_options.size(), false); }

  protected:
    bool multiple() const override { return true; }
    bool chosen(std::size_t index) const override;

  private:
    std::vector<bool> _chosen;
};

struct UploadedFile;

// A file upload: the spooled file of the field, checked for size, name, MIME type and leading
// bytes; saved by renaming it out of the spool.
class File : public Widget {
  public:
    void limits(std::size_t minimum, std::size_t maximum) {
        _min = minimum;
        _max = maximum;
    }
    void filename(const std::string& pattern) { _filename = std::make_shared<Regex>(pattern); }
    void mime(const std::string& pattern) { _mime = std::make_shared<Regex>(pattern); }
    void addMagic(const std::string& leadingBytes) { _magic.push_back(leadingBytes); }
    void nonEmpty() { _required = true; }

    bool given() const { return _given; }
    const std::string& path() const { return _path; }
    const std::string& uploadedName() const { return _name; }
    std::size_t size() const { return _size; }
    // Moves the upload to `to`; false when there is none or it cannot be moved.
    bool saveTo(const std::string& to);

    void load(const Request& request) override;
    bool validate() override;
    void clear() override { _given = false; }
    std::string renderBefore() const override;

  private:
    std::size_t _min = 0;
    std::size_t _max = SIZE_MAX;
    std::shared_ptr<Regex> _filename, _mime;
    std::vector<std::string> _magic;
    bool _required = false;
    bool _given = false;
    std::string _path, _name, _type;
    std::size_t _size = 0;
};

class Submit : public Widget {
  public:
    const std::string& value() const { return _value; }
    void value(const std::string& v) { _value = v; }
    // True when the request carried this button.
    bool pressed() const { return _pressed; }
    void load(const Request& request) override;
    std::string renderBefore() const override;

  private:
    std::string _value;
    bool _pressed = false;
};

// Widgets in order, nested forms flattened. Unnamed widgets get "_1", "_2", ... in form order
// when the form is first loaded or walked.
class Form {
  public:
    Form() = default;
    virtual ~Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    void add(Widget& widget) { _items.push_back({&widget, nullptr}); }
    void add(Form& form) { _items.push_back({nullptr, &form}); }

    virtual void load(const Request& request);
    virtual bool validate();
    virtual void clear();

    // Every widget, nested ones in place.
    std::vector<Widget*> widgets();

  private:
    void collect(std::vector<Widget*>& out);
    void assignNames();
    struct Item {
        Widget* widget;
        Form* form;
    };
    std::vector<Item> _items;
    bool _named = false;
};

}  // namespace orvelle::framework
