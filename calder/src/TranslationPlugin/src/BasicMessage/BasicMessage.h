// A receiver output message: its binary body cut into typed parameters, rendered as JSON, and
// the lines that enable, disable and output it on a port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TBasicObject.h"

// One field of a message body: a type code, an element count and the bytes last received for it.
// The bytes are kept as they came and converted only when JSON is asked for.
class BasicMessageParam : public TBasicParam {
  public:
    BasicMessageParam() = default;

    void dump() override;
    bool getMerge() override { return m_merge; }
    void setMerge(bool merge) override { m_merge = merge; }

    void setType(const std::string& text);
    int getType() const { return m_type; }
    void setLength(int length) { m_length = length; }
    // Raw data (code 10) counts as an array, zero-terminated text (code 9) doesn't.
    bool isArray() const { return m_type > 9; }
    // A length of -1 marks a field whose size is known only once a body has been cut up.
    bool variable_length() const { return m_length == -1; }
    int getTypeSize() const;
    int getBytesLength() const;
    int getLength() const;
    void setLastValue(const std::vector<std::uint8_t>& value) { m_last_value = value; }
    std::vector<std::uint8_t> getLastValue() const { return m_last_value; }
    // Avoids the copy that getLastValue() makes, but the contents change with the next
    // setLastValue().
    const std::vector<std::uint8_t>& lastValue() const { return m_last_value; }

    bool getRapidJsonLastValue(TDocument& doc, TValue& value);
    void getRapidJsonValue(TDocument& doc, TValue& parent, int position);
    using TBasicParam::getRapidJsonValue;

  private:
    // Index into the type table, or -1 while no valid type is set.
    int m_type = -1;
    bool m_merge = false;
    std::vector<std::uint8_t> m_last_value;
    int m_length = -1;
};

// Parameters are decoded in the order they were added, so that order has to follow the layout of
// the body.
class BasicMessage : public TBasicObject {
  public:
    BasicMessage() = default;

    std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                           const std::string& value, const std::string& requestBody,
                                           std::string& replyTag, std::string& errorText, std::string instance,
                                           const std::string& portPath, const std::string& sessionId) override;
    void dump() override;
    bool isMergeable() override { return m_mergeable; }
    bool setTimeout(const float& seconds) override;
    using TBasicObject::setTimeout;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    void getRapidJsonValue(TDocument& doc, TValue& value, int position) override;
    using TBasicObject::setValue;
    virtual void setValue(std::vector<std::uint8_t>& body);
    // Number of positions that can be passed to getRapidJsonValue(), or -1 if there is nothing to
    // merge.
    virtual int mergeableLength();

    bool addParameter(std::shared_ptr<TBasicParam> p);
    std::vector<std::uint8_t> extractArray(const std::shared_ptr<BasicMessageParam>& p,
                                           std::vector<std::uint8_t>& body, unsigned& index);
    int getKnownSize() const { return m_known_size; }
    static std::string outCommand(const std::string& objectName, const std::string& portPath);

    void setFlags(unsigned flags) { m_flags = flags; }
    // Reads hexadecimal text, unlike the overload above, which stores the number as given.
    bool setFlags(const std::string& text);
    unsigned getFlags() const { return m_flags; }
    void setPhase(float phase) { m_phase = phase; }
    bool setPhase(const std::string& text);
    float getPhase() const { return m_phase; }
    void setCount(int count) { m_count = count; }
    bool setCount(const std::string& text);
    int getCount() const { return m_count; }
    void setChecksum(bool checksum) { m_checksum = checksum; }
    bool getChecksum() const { return m_checksum; }

  protected:
    float m_phase = 0;
    int m_count = 0;
    unsigned m_flags = 0;
    // Turns true as soon as one added parameter merges.
    bool m_mergeable = false;
    // Total bytes of the fixed-length parameters. It grows only in addParameter(), so changing a
    // parameter's length afterwards isn't reflected here.
    int m_known_size = 0;
    bool m_checksum = false;
};

namespace basic_message_param_funcs {
std::shared_ptr<BasicMessageParam> makeParameter(const std::string& name, const std::string& typeText, bool merge,
                                                 int length);
}
