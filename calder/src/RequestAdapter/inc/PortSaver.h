// What bridging a receiver port to the radio changes on Brandel: the port's input mode and its
// ordered message outputs, read before the bridge and put back after it.
#pragma once

#include <functional>
#include <string>
#include <vector>

class PortSaver {
  public:
    // Both queries always run; true when both replies could be used.
    bool saveSettings();
    bool saveImode();
    bool saveMsgs();
    // The input mode first, then the message outputs; replies are not read.
    void restoreSettings();
    void restoreImode();
    void restoreMsgs();

    // The entries "name={...}" of a message-list reply, in order; false when it has no "{".
    // Continuation lines of a wrapped reply ("RE01E%% ...") are joined first.
    static bool parseMsgs(const std::string& reply, std::vector<std::string>& entries);

    std::string m_portName;
    std::string m_imode;
    std::vector<std::string> m_msgs;
    // Writes one TOLK line to Brandel and returns its reply.
    std::function<std::string(const std::string&)> m_sender;
};
