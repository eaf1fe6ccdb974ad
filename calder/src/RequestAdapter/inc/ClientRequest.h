// The client request of every call that addresses a template: it selects the template's basic
// objects, builds their tagged TOLK lines, stores the receiver's replies in them and answers the
// client with the rendered JSON or an error list.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BasicClientRequest.h"
#include "JSONRequest.h"
#include "Permission.h"

class Template;

class ClientRequest : public BasicClientRequest {
  public:
    ClientRequest(std::shared_ptr<JSONRequest> request, std::shared_ptr<IReceiveInterface> interface);
    ~ClientRequest() override;

    void setTemplate(std::shared_ptr<Template> t) { m_template = std::move(t); }
    std::shared_ptr<Template> getTemplate() const { return m_template; }
    std::shared_ptr<JSONRequest> getJson() const { return m_jsonRequest; }
    const std::string& getUrl(const bool& full) const;
    void deleteUrlPrefix(const std::string& prefix);
    std::string getConnectionId() const;
    bool hasEmptyInterface() const;
    int getBasicObjectCount() const { return m_basicObjectCount; }

    std::map<int, SClientRequestData> getAllBasicObjects(GetAllBOFailure& failure, unsigned short userGroup,
                                                         std::vector<std::string>& rejected, bool useCache);
    std::string getTOLK(std::shared_ptr<TBasicObject> object, int key, const std::string& value,
                        std::string& errorText, std::string query, bool tagged);
    bool updateBasicField(ReceiverResponse::Response& reply) override;
    bool updateBasicModem(ReceiverResponse::Response& reply);
    bool updateBasicMessage(ReceiverResponse::Response& reply, bool& checksumDropped);
    void checkResponse(Permission::EPermissionType method, ReceiverResponse::Response& reply);
    // A GET that has values and field errors answers both; false when it has no value to answer.
    bool answeredBeside(const std::shared_ptr<IReceiveInterface>& interface);
    bool needSkipOptionalMessages() const;
    bool sendResponse(const calder_errors::EErrorType& code, const std::string& message,
                      const std::string& details) override;
    void onComplete();
    void stopClientRequest();
    void dump() const;
    // Records (408, "Cannot satisfy the request", "Timeout: " + path) for every object of a write
    // still waiting for its reply; false when none is waiting.
    bool recordWriteTimeouts();

  private:
    bool updateField(ReceiverResponse::Response& reply, bool modem);
    bool sendErrors();
    bool sendSuccess();

    std::map<int, SClientRequestData> m_basicFieldMap;
    std::shared_ptr<JSONRequest> m_jsonRequest;
    std::shared_ptr<Template> m_template;
    int m_basicObjectCount = 0;
    // Values this read has (from the cache or the receiver): with one at least, a field's error
    // goes beside the values instead of refusing them.
    std::atomic<int> m_valuesHad{0};
    // The receiver's settings epoch this read started under (0: it looked at none); its values are
    // kept as of then.
    std::uint64_t m_settingsEpoch = 0;
    mutable std::recursive_mutex m_mapMutex;
};

bool operator==(const ClientRequest& a, const ClientRequest& b);
