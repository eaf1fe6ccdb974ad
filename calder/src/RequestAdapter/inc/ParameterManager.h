// The request manager of the receiver parameters: reads and writes them through parameter
// templates, once or periodically.
#pragma once

#include <memory>

#include <boost/signals2/connection.hpp>

#include "IRequestManager.h"

class CParameterManager : public IRequestManager {
  public:
    CParameterManager(TemplateManager& templates, IFirmwareAdapter* link);
    ~CParameterManager() override;

    bool addClientRequest(std::shared_ptr<ClientRequest> request) override;
    using IRequestManager::addClientRequest;
    void onNewTolkResponse(ReceiverResponse::Response reply) override;
    void connectCallback() override;
    virtual bool loadClientRequest(std::shared_ptr<ClientRequest> request);

    void onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason);
    using IRequestManager::onRequestFinished;
    bool doSend(std::shared_ptr<ClientRequest> request);

    // The reply text of a link status that refuses a line.
    static const char* linkStatusText(int status);

  private:
    // Replies stop reaching a manager once it is gone.
    boost::signals2::scoped_connection m_replyConnection;
};
