// Base of every request manager: the pending requests by uid, the receiver link that carries the
// manager's TOLK lines, the process-wide uid counter, aborts, retirement of periodic requests and
// the decoding of "period", "count" and "delay".
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "ClientRequest.h"
#include "IFirmwareAdapter.h"
#include "ReceiverResponse.h"

class TemplateManager;
class TerminalClientRequest;
class FileClientRequest;

class IRequestManager {
  public:
    explicit IRequestManager(TemplateManager& templates);
    virtual ~IRequestManager();
    IRequestManager(const IRequestManager&) = delete;
    IRequestManager& operator=(const IRequestManager&) = delete;

    virtual bool addClientRequest(std::shared_ptr<ClientRequest> /*request*/) { return false; }
    virtual bool addClientRequest(std::shared_ptr<TerminalClientRequest> /*request*/) { return false; }
    virtual bool addClientRequest(std::shared_ptr<FileClientRequest> /*request*/) { return false; }
    virtual void onNewTolkResponse(ReceiverResponse::Response /*reply*/) {}
    virtual void onRequestFinished(int /*uid*/) {}
    virtual int generateUID();
    virtual void abort(const std::string& sessionId);
    virtual void abortAllRequest() {}
    virtual void abortAllRequest(int) {}
    virtual void setManager(IFirmwareAdapter* adapter);
    virtual IFirmwareAdapter* getTolkManager() { return m_tolkManager; }
    virtual bool getGuestAccess() { return false; }
    virtual void connectCallback() {}
    virtual bool decodePayload(float& period, int& count, const std::string& payload);
    virtual bool decodePayload(float& period, int& count, double& delay, const std::string& payload);
    // The period and count of a GET whose body is JSON; true when it gives a period (periodic).
    bool decodeGetPayload(const JSONRequest& json, float& period, int& count);
    // Refuses a null request, or any while the manager has no link (logged with its name).
    bool refuseUnready(const std::shared_ptr<ClientRequest>& request, const char* managerName);
    virtual void preAbort(std::shared_ptr<ClientRequest> /*request*/) {}
    virtual void postAbort(std::shared_ptr<ClientRequest> /*request*/) {}

    // Ends older duplicates of request (count 0); the caller holds m_mutex.
    bool searchClientRequest(std::shared_ptr<ClientRequest> request);
    void finishPeriodicRequest(std::shared_ptr<ClientRequest> request);
    // A manager whose worker may hold m_mutex through a long exchange first ends that exchange.
    virtual void stopIRequestManager();
    bool isInitialized() const { return m_initialized; }
    std::size_t pendingCount() const;

    // The periodic requests a manager keeps, per session and in all: one client can neither
    // crowd out another's subscriptions nor flood the link with polls.
    static constexpr std::size_t kMaxSessionPeriodic = 32;
    static constexpr std::size_t kMaxPeriodic = 256;
    // The refusal of one more periodic request of session, empty while there is room; the caller
    // holds m_mutex.
    std::string periodicRefusal(const std::string& session) const;
    // Holds a place for a periodic request of session while it is set up outside the lock; false
    // with the refusal when the bounds are reached. The place is given back by releasePeriodic,
    // under the lock that stores the request.
    bool reservePeriodic(const std::string& session, std::string& refusal);
    void releasePeriodic(const std::string& session);

    // For tests: the next uid the counter hands out.
    static void setNextUid(int value);

  protected:
    std::map<int, std::shared_ptr<ClientRequest>> m_clientRequests;
    TemplateManager& m_templateManager;
    IFirmwareAdapter* m_tolkManager = nullptr;
    mutable std::shared_mutex m_mutex;
    bool m_initialized = false;

  private:
    std::map<std::string, std::size_t> m_periodicReserved;
    std::size_t m_periodicReservedCount = 0;
};
