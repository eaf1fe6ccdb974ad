#pragma once

#include <string>

namespace orvelle::data {

enum class ResultClass { None = 0, Ok = 1, Error = 2, Custom = 3 };

// The result of a handled form, shown by the same response.
class Message {
  public:
    Message() = default;
    Message(ResultClass result, const std::string& text, bool persistent)
        : _result(result), _text(text), _persistent(persistent) {}
    virtual ~Message() = default;

    static Message OK(const std::string& text, bool persistent) {
        return Message(ResultClass::Ok, text, persistent);
    }
    static Message Error(const std::string& text, bool persistent) {
        return Message(ResultClass::Error, text, persistent);
    }
    static Message Custom(const std::string& text, const std::string& cssClass, bool persistent) {
        Message m(ResultClass::Custom, text, persistent);
        m._cssClass = cssClass;
        return m;
    }
    static Message SaveOK() { return OK("Success: The form values were saved.", false); }
    static Message SaveError() { return Error("Save error: The form values were not saved.", false); }
    static Message ValidationError() {
        return Error("Invalid values: The form values were not saved.", false);
    }

    ResultClass GetResultClass() const { return _result; }
    void SetResult(ResultClass result) { _result = result; }
    const std::string& GetText() const { return _text; }
    void SetMessage(const std::string& text) { _text = text; }
    bool IsPersistent() const { return _persistent; }
    void SetPersistent(bool persistent) { _persistent = persistent; }
    const std::string& GetCssClass() const { return _cssClass; }
    void SetCssClass(const std::string& css) {
        _cssClass = css;
        _result = ResultClass::Custom;
    }
    bool IsEmpty() const { return _text.empty(); }
    void Clear() { _text.clear(); }

    // The box's class attribute ("success static form_result_msg"); empty for None.
    std::string BoxClass() const;

  private:
    ResultClass _result = ResultClass::None;
    std::string _text;
    bool _persistent = false;
    std::string _cssClass;
};

}  // namespace orvelle::data
