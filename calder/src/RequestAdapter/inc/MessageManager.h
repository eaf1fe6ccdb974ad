// The request manager of the receiver messages: polls each message of a request's template once a
// period, offers every message the link receives to the pending requests, and answers each
// request once per cycle.
#pragma once

#include <map>
#include <memory>

#include <boost/signals2/connection.hpp>

#include "IRequestManager.h"

class CMessageManager : public IRequestManager {
  public:
    CMessageManager(TemplateManager& templates, IFirmwareAdapter* link);
    ~CMessageManager() override;

    bool addClientRequest(std::shared_ptr<ClientRequest> request) override;
    using IRequestManager::addClientRequest;
    void onNewTolkResponse(ReceiverResponse::Response message) override;
    void connectCallback() override;

    bool loadClientRequest(std::shared_ptr<ClientRequest> request, double delay);
    void enableMessages(const std::map<int, BasicClientRequest::SClientRequestData>& objects,
                        std::shared_ptr<ClientRequest> request);
    void onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason);
    using IRequestManager::onRequestFinished;

    // The pause after each accepted request; the benchmarks measure it, the tests keep it.
    static constexpr int kAcceptPauseMs = 10;

  private:
    boost::signals2::scoped_connection m_messageConnection;
};
