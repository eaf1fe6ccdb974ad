// One call of the terminal API: raw TOLK command lines from a client, tagged on the shared link
// (standard) or sent as raw bytes on the exclusive one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BasicClientRequest.h"
#include "JSONRequest.h"
#include "Permission.h"

class TerminalClientRequest : public BasicClientRequest {
  public:
    TerminalClientRequest(std::shared_ptr<JSONRequest> request, std::shared_ptr<IReceiveInterface> interface);
    ~TerminalClientRequest() override = default;

    bool updateBasicField(ReceiverResponse::Response&) override { return false; }
    bool sendResponse(const calder_errors::EErrorType& code, const std::string& message,
                      const std::string& details) override;
    virtual std::string getTOLK(std::shared_ptr<TBasicObject> object, int key, const std::string& text,
                                bool tagged);
    virtual void makeResponse(ReceiverResponse::Response) {}

    std::string getTerminalCommand() const { return m_terminalCommand; }
    std::string getResult() const;
    const std::vector<std::string>& getCommands() const { return m_commands; }
    Permission::EPermissionType getMethod() const { return m_request; }

    // The TOLK checksum of a text, in upper-case hex without leading zeros.
    static std::string checksum(const std::string& text);
    // The commands of a text joined by ';' as the receiver reads them; the reason when the text
    // is no list of single commands (a control character, an open quote, "&&", ...).
    static std::string splitCommands(const std::string& text, std::vector<std::string>& commands);
    // A command's verb: its first word, behind blanks and a leading tag.
    static std::string verbOf(const std::string& command);
    // Why the body was refused (nothing is sent then); empty when it was taken.
    const std::string& refusal() const { return m_refusal; }

  protected:
    std::vector<std::string> m_commands;
    std::string m_terminalCommand;
    int m_pendingReplies = 0;
    std::string m_terminalResult;
    Permission::EPermissionType m_request;
    mutable std::recursive_mutex m_responseMutex;
    std::string m_refusal;
};

class StandardTerminalClientRequest : public TerminalClientRequest {
  public:
    StandardTerminalClientRequest(std::shared_ptr<JSONRequest> request,
                                  std::shared_ptr<IReceiveInterface> interface);
    bool updateBasicField(ReceiverResponse::Response& reply) override;
    std::string getTOLK(std::shared_ptr<TBasicObject> object, int key, const std::string& text,
                        bool tagged) override;

  private:
    bool takeText(const std::string& text, bool joinedOnly);
    void refuse(const std::string& why);
    void takeCommand(const std::string& command);
    std::string m_reply;  // the frames of the command being answered
};

class ExclusiveTerminalClientRequest : public TerminalClientRequest {
  public:
    ExclusiveTerminalClientRequest(std::shared_ptr<JSONRequest> request,
                                   std::shared_ptr<IReceiveInterface> interface);
    void makeResponse(ReceiverResponse::Response reply) override;
};
