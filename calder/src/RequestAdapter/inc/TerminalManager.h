// The terminal managers: the standard one tags each request's lines on the shared receiver link
// and routes the terminal structures back by uid; the exclusive one sends raw bytes on a link of
// its own and answers every raw chunk through the newest request.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "IRequestManager.h"
#include "TerminalClientRequest.h"

class CTerminalManager : public IRequestManager {
  public:
    CTerminalManager(TemplateManager& templates, IFirmwareAdapter* link);
    ~CTerminalManager() override;

    bool addClientRequest(std::shared_ptr<TerminalClientRequest> request) override;
    using IRequestManager::addClientRequest;
    void connectCallback() override;
    virtual bool loadClientRequest(std::shared_ptr<TerminalClientRequest>) { return false; }
    virtual void onTerminalRequestFinished(int) {}
    std::size_t terminalCount() const;

  protected:
    std::map<int, std::shared_ptr<TerminalClientRequest>> m_terminalRequests;
    boost::signals2::scoped_connection m_replyConnection;
};

class CStandardTerminalManager : public CTerminalManager {
  public:
    CStandardTerminalManager(TemplateManager& templates, IFirmwareAdapter* link);
    bool loadClientRequest(std::shared_ptr<TerminalClientRequest> request) override;
    void onNewTolkResponse(ReceiverResponse::Response reply) override;
    void onRequestFinished(int uid) override;

    // The wait after a radio-modem parser was installed; the tests shorten it.
    static void setModemSwitchWaitMs(int ms);
};

class CExclusiveTerminalManager : public CTerminalManager {
  public:
    CExclusiveTerminalManager(TemplateManager& templates, IFirmwareAdapter* link);
    bool loadClientRequest(std::shared_ptr<TerminalClientRequest> request) override;
    void onNewTolkResponse(ReceiverResponse::Response reply) override;
    void onRequestFinished(int uid) override;
    void abortAllRequest() override;
    using IRequestManager::abortAllRequest;
    // The exclusive link comes and goes with the mode: taken under the lock, so that no request
    // writes to a link being closed. Null drops the pending requests.
    void setManager(IFirmwareAdapter* link) override;
    void setError(std::shared_ptr<TerminalClientRequest> request, const std::string& text);

  private:
    void finishLocked(int uid);
};
