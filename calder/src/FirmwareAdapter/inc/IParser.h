// Base of the receiver link's reply parsers: the response record, the six response signals and
// the helpers that rebuild reply frames for clients.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

#include "ReceiverResponse.h"

class IParser {
  public:
    using ResponseSignal = boost::signals2::signal<void(ReceiverResponse::Response)>;

    IParser();
    virtual ~IParser();
    IParser(const IParser&) = delete;
    IParser& operator=(const IParser&) = delete;

    virtual void setEmsent(bool /*sent*/) {}
    virtual bool parseAnswer(std::istream& input);
    virtual std::string parseData(const std::string& a, const std::string& b) = 0;
    virtual void sendStructure() {}
    virtual void sendMsgStructure() {}
    virtual void sendConfigStructure() {}
    virtual void sendTerminalStructure() {}
    // Reads "%uid_field%" of a text: the request uid, the object number and the tag's length.
    virtual bool getCRandBF(const std::string& text, int& clientReqId, int& basicFieldId, int& tagLength);

    // Raw pass-through of the receiver's output for an exclusive terminal.
    void setExclusiveMode(bool on);
    bool exclusiveMode() const { return m_exclusive; }

    // The reply frame rebuilt for a client (id, length, tag, text), as upper-case hex digits.
    static std::string getTOLKResponse(const std::string& id, const std::string& text, std::string tag);
    // The tag and the text (its last carriage return removed) as upper-case hex digits.
    static std::string getModemResponse(std::string text, std::string tag);
    static void regex_rules(std::string& tag);

    ResponseSignal m_replySignal;
    ResponseSignal m_messageSignal;
    ResponseSignal m_modemSignal;
    ResponseSignal m_configSignal;
    ResponseSignal m_terminalSignal;
    ResponseSignal m_rawSignal;

  protected:
    std::unique_ptr<ReceiverResponse> m_response;
    std::string m_answer;
    bool m_exclusive = false;
};
