/*
 * Maps one boolean to and from a position in a comma-separated on/off list in braces. The
 * constructor's path, count and index serve both directions: getTOLKString builds the command,
 * while setValue stores the reply without its echo and getRapidJsonValue picks the element out of
 * that stored text.
 */
#include "HiddenSignalField.h"

#include "BasicFieldParam.h"
#include "TolkLineCheck.h"
#include "platform/BoundedJson.h"

HiddenSignalField::HiddenSignalField(std::string path, std::uint32_t count, std::uint32_t index,
                                     std::vector<bool> states)
    : m_path(std::move(path)), m_count(count), m_index(index), m_states(std::move(states)) {
    // Missing states are filled with off, so that m_states[n] is in range for each n below
    // m_count.
    if (m_states.size() < m_count) {
        m_states.resize(m_count, false);
    }
}

std::vector<std::string> HiddenSignalField::getTOLKString(ECommandType command, const std::string&,
                                                          const std::string& value, const std::string&, std::string&,
                                                          std::string& errorText, std::string, const std::string&,
                                                          const std::string&) {
    std::vector<std::string> lines;
    if (command == ectPrint) {
        lines.push_back("print," + m_path + ":on\r\n");
    } else if (command == ectSet) {
        std::string line = "set," + m_path + ",{";
        // With three elements, index 1, states on, off, off and the value true, the line ends in
        // {on,on,off}. A value that isn't a JSON boolean puts the word error in its place.
        for (std::uint32_t n = 0; n < m_count; ++n) {
            if (n != 0) {
                line += ",";
            }
            if (n == m_index) {
                TDocument d;
                platform::parseJson(d, value);
                line += !d.HasParseError() && d.IsBool() ? (d.GetBool() ? "on" : "off") : "error";
            } else {
                line += m_states[n] ? "on" : "off";
            }
        }
        lines.push_back(line + "}\r\n");
    }
    zek::calder::tolk::checkLines(lines, errorText, m_path);
    return lines;
}

void HiddenSignalField::getRapidJsonValue(TDocument&, TValue& value) {
    std::string text = getValue();
    const auto b = text.find_first_not_of("{}");
    const auto e = text.find_last_not_of("{}");
    text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    const auto pieces = zek::calder::text::split(text, ",");
    // A list of any other length than expected gives null, since the index might then point at a
    // different signal.
    if (pieces.size() <= m_index || pieces.size() != m_count) {
        value.SetNull();
        return;
    }
    const std::string element = zek::calder::text::trim(pieces[m_index]);
    if (element == "off") {
        value.SetBool(false);
    } else if (element == "on") {
        value.SetBool(true);
    } else {
        value.SetNull();
    }
}

void HiddenSignalField::setValue(const std::string& value) {
    TBasicObject::setValue(zek::calder::tolk::withoutEcho(value, m_path));
}
