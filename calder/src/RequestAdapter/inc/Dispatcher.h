// The entry of the request spine: authenticates each JSON request, routes it by URL to the request
// manager of its template type and hands it over, at once or after a start delay while the
// receiver link completes its log-in. Every (re)connection of the link issues four internal
// requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include <boost/signals2/connection.hpp>

#include "ClientRequest.h"
#include "IFirmwareAdapter.h"
#include "IRequestManager.h"
#include "JSONRequest.h"
#include "Template/Template.h"

class TemplateManager;

class Dispatcher {
  public:
    // templates: the process-wide template manager unless given.
    explicit Dispatcher(IFirmwareAdapter* adapter, TemplateManager* templates = nullptr);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    bool isInitialized();
    bool checkAuthentication(std::shared_ptr<JSONRequest> request, std::shared_ptr<IReceiveInterface> client);
    bool newJsonRequest(std::shared_ptr<JSONRequest> request, std::shared_ptr<IReceiveInterface> client,
                        bool internal);
    bool moveToBody(const std::string& url, const std::string& pattern, std::string& newUrl, std::string& name);

    template <class T>
    std::shared_ptr<T> getClientRequest(std::shared_ptr<JSONRequest> request,
                                        std::shared_ptr<IReceiveInterface> client) {
        auto made = std::make_shared<T>(std::move(request), std::move(client));
        made->setIOService(adapter->getIOService());
        return made;
    }
    template <class T>
    const std::string sendToManager(Template::ETemplateType type, std::shared_ptr<T> request);

    // Registers a manager (owned from now on) unless one is registered for the type; false then,
    // and the manager is deleted.
    bool addManager(Template::ETemplateType type, IRequestManager* manager);
    // The manager of a type, or null; valid until stopDispatcher.
    IRequestManager* getManager(Template::ETemplateType type);
    // Whether a request below the open prefix is served: with a live session always; without one
    // only the login, the routes a login page reads and, with guest access on, other reads.
    // Refused requests are answered here.
    bool openRouteAllowed(const JSONRequest& request, IReceiveInterface& client);
    // Ends every request of the session in every manager: its periodic answers stop.
    void abortSession(const std::string& sessionId);
    void stopDispatcher();

    IFirmwareAdapter* adapter;
    TemplateManager* templateManager;
    // Written by the start-up code through addManager and emptied by stopDispatcher, both under
    // managersLock held exclusively; routing reads it shared.
    std::map<Template::ETemplateType, IRequestManager*> requestManagers;
    std::shared_mutex managersLock;
    // Switched by the configuration manager's handler and its owner's watch, read by routing.
    std::atomic<bool> exclusiveMode{false};
    // Set by the configuration manager's worker, read by the HTTP server's thread.
    std::atomic<bool> downloadEnabled{false};
    std::uint32_t startTimeout = 0;

  private:
    class TableReader;
    template <class T>
    bool handOver(IRequestManager* manager, std::shared_ptr<T> request);
    void onConnection();

    boost::signals2::scoped_connection m_connection;
    bool m_stopped = false;
    // Deferred hand-overs hold it weakly: one that fires after the Dispatcher is gone does nothing.
    std::shared_ptr<Dispatcher*> m_alive;
};
