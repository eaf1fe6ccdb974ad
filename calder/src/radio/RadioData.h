// The radio command generators of the fitted modem, by model name. The command tables come
// with the radio modem management; until then every text is empty.
#pragma once

#include <string>

namespace radio {
enum ETypeCmd { get = 0, set = 1 };
}

class RadioData {
  public:
    explicit RadioData(std::string model) : m_model(std::move(model)) {}
    virtual ~RadioData() = default;

    const std::string& getModel() const { return m_model; }
    // The command text for an id of the current model; empty for an unknown model or id.
    virtual std::string generateCmd(int id, radio::ETypeCmd form, long value);
    virtual std::string generateCmd(int id, radio::ETypeCmd form, const std::string& value, const std::string& a,
                                    const std::string& b, const std::string& c);
    // The read command of an id: Satel and XE9030EP by their generators, XE9030P by its table of 13.
    virtual std::string readCmd(int id);

  private:
    std::string m_model;
};
