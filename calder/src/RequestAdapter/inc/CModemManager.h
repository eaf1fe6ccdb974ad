// The request manager of the radio modem (template type 4): it bridges a terminal of Brandel to
// the radio port, speaks to the radio through the model's driver over that bridge, applies
// uploaded channel files and answers every request once. Radio work runs on a worker thread of
// its own, one request at a time in arrival order, so no server thread waits on the radio.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <boost/signals2/connection.hpp>

#include "IModem.h"
#include "IRequestManager.h"
#include "PortSaver.h"
#include "action_thread.h"
#include "radio/RadioManager.h"

class CModemManager : public IRequestManager {
  public:
    CModemManager(TemplateManager& templates, IFirmwareAdapter* adapter);
    // Tests name the radio model instead of the product file's.
    CModemManager(TemplateManager& templates, IFirmwareAdapter* adapter, std::string model);
    ~CModemManager() override;

    // Queues the request on the worker; false only for a null request or without a link.
    bool addClientRequest(std::shared_ptr<ClientRequest> request) override;
    using IRequestManager::addClientRequest;
    void onNewTolkResponse(ReceiverResponse::Response reply) override;
    void connectCallback() override;
    void abort(const std::string& sessionId) override;
    // Abandons the radio link first: the worker may hold the lock the stop takes through a long
    // exchange (a channel list).
    void stopIRequestManager() override;

    bool loadClientRequest(std::shared_ptr<ClientRequest> request);
    void onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason);
    using IRequestManager::onRequestFinished;
    bool doSend(std::shared_ptr<ClientRequest> request);
    void connectState(std::shared_ptr<ClientRequest> request);
    void applyMcf(const std::string& body, std::shared_ptr<ClientRequest> request);
    bool resetModem(const std::shared_ptr<ClientRequest>& request);

    // The bridge to the radio port.
    bool connectPort();
    // Takes the body's "path" as the port name; false when the body names an invalid one, or
    // names none and none is kept.
    bool getModemTerm(const std::string& body);
    bool connectModem(const std::string& body, std::shared_ptr<ClientRequest> request);
    bool setDaisyChain();
    bool brakeDaisyChain();
    void disconnectModem(std::shared_ptr<ClientRequest> request);

    // Lower-case letters, digits, "_" and single "/" between them, at most 32 characters.
    static bool validPortName(const std::string& name);
    // No control character before a final "\r\n" and none of Brandel's terminal escapes.
    static bool safeRadioCommand(const std::string& command);

    bool connected() const { return m_connected; }
    const std::string& portName() const { return m_portName; }
    const std::string& model() const { return m_modemModel; }
    // Waits until every task queued so far has run (tests).
    void drainWorker();

  private:
    // A request waiting for the worker; taken once, by the worker or by the queue's watch.
    struct Queued {
        std::shared_ptr<ClientRequest> request;
        std::chrono::steady_clock::time_point deadline;
        bool taken = false;
    };
    bool claim(const std::shared_ptr<Queued>& queued);
    void watchQueue();
    void serve(std::shared_ptr<ClientRequest> request);
    void finishOnWorker(int uid, BasicClientRequest::ENotificationReason reason);
    // One TOLK line to Brandel with its whole reply, wrapped lines included.
    std::string exchange(const std::string& line);
    // What arrives until the link has been quiet for a moment.
    std::string drainReplies();
    void writeLine(const std::string& line, bool& whole);
    std::shared_ptr<ClientRequest> pending(int uid);
    void forget(int uid);

    std::string m_modemModel;
    std::string m_portName;
    bool m_connected = false;
    std::unique_ptr<RadioManager> m_radio;
    // The link of m_radio, for the stop to abandon from another thread.
    std::mutex m_linkLock;
    std::shared_ptr<AdapterConnection> m_link;
    std::unique_ptr<IModem> m_driver;
    std::unique_ptr<PortSaver> m_portSaver;
    // Guards the pending map and the answered set alone: the modem-signal slot never waits on
    // the radio work that m_mutex serialises.
    std::mutex m_pendingLock;
    std::set<int> m_answered;
    boost::signals2::scoped_connection m_modemConnection;
    // The finish slots track it: none reaches the manager once it is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Requests posted to the worker and not yet taken, oldest first, and their watch.
    const std::chrono::milliseconds m_queueTimeout;
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::list<std::shared_ptr<Queued>> m_queue;
    bool m_closing = false;
    std::thread m_queueWatch;
    std::unique_ptr<zek::action_thread> m_worker;
};
