// One API call of one client while it is in flight between the dispatcher, a request manager and
// the receiver link: its client, uid, status, period and count, deadline timer and error records.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/signals2/signal.hpp>

#include "ErrorStruct.h"
#include "IReceiveInterface.h"
#include "ReceiverResponse.h"

class TBasicObject;

class BasicClientRequest : public std::enable_shared_from_this<BasicClientRequest> {
  public:
    enum EClientRequestStatus : int { ecrsPending = 0, ecrsCompleted = 1 };
    enum ENotificationReason : int { enrTimerExpired = 0, enrCompleted = 1 };
    enum GetAllBOFailure : int {
        gabfNone = 0,
        gabfUnusedMembers = 1,
        gabfRejected = 2,
        gabfNothing = 3,
        gabfImport = 4,
        // More than one read may make: nothing selected.
        gabfTooLarge = 5
    };
    struct SClientRequestData {
        std::shared_ptr<TBasicObject> basicObject;
        std::string value;
        std::string tolkCommand;
        std::string propertyName;
    };

    explicit BasicClientRequest(std::shared_ptr<IReceiveInterface> interface);
    virtual ~BasicClientRequest();
    BasicClientRequest(const BasicClientRequest&) = delete;
    BasicClientRequest& operator=(const BasicClientRequest&) = delete;

    virtual bool updateBasicField(ReceiverResponse::Response& reply) = 0;
    virtual bool sendResponse(const calder_errors::EErrorType& code, const std::string& message,
                              const std::string& details);

    void setUid(int uid) { m_uid = uid; }
    int getUid() const { return m_uid; }
    void setStatus(const EClientRequestStatus& status);
    EClientRequestStatus getStatus() const;
    void setPeriod(float period) { m_period = period; }
    float getPeriod() const { return m_period; }
    // 15 marks a "period" that did not convert.
    bool checkPeriod() const { return m_period != 15.0f; }
    void setCount(int count) { m_count = count; }
    int getCount() const { return m_count; }
    void decrementCounter();
    void enablePeriodic() { m_periodic = true; }
    void disablePeriodic() { m_periodic = false; }
    bool getPeriodicStatus() const { return m_periodic; }
    void setResult(const std::string& result) { m_result = result; }
    const std::string& getResult() const { return m_result; }
    void setIOService(boost::asio::io_context& io) { m_ioService = &io; }
    boost::asio::io_context* getIOService() const { return m_ioService; }
    void setInterface(std::shared_ptr<IReceiveInterface> interface);
    std::shared_ptr<IReceiveInterface> getInterface() const;
    ErrorStructVector& getErrorVector();

    const UserInfo& getUserInfo() const;
    std::string user() const;
    int getUserGroup() const;
    void setUser(const std::string& user);
    void addConnectionHeader(const std::string& name, const std::string& value);

    bool startTimer(double seconds);
    bool stopTimer();
    void deleteTimer();
    void notifyFinish(ENotificationReason reason);
    void setErrorVector(const calder_errors::EErrorType& code, const std::string& message,
                        const std::string& details);
    std::string getTolkErrorString(const std::string& text) const;

    boost::signals2::signal<void(int, ENotificationReason)> m_finishSignal;

  protected:
    int m_uid = 0;
    EClientRequestStatus m_status = ecrsPending;
    std::shared_ptr<IReceiveInterface> m_interface;
    float m_period = 0.1f;
    std::unique_ptr<boost::asio::deadline_timer> m_timer;
    boost::asio::io_context* m_ioService = nullptr;
    std::string m_result;
    int m_count = 1;
    bool m_periodic = false;
    ErrorStructVector m_errorVector;
    mutable std::recursive_mutex m_statusMutex;
    mutable std::recursive_mutex m_errorMutex;
    // The interface pointer is swapped by a stop on another thread while replies read it.
    mutable std::mutex m_interfaceMutex;
    // Guards the timer object: start, stop and delete come from several threads.
    mutable std::recursive_mutex m_timerMutex;
    bool m_waitPending = false;
};
