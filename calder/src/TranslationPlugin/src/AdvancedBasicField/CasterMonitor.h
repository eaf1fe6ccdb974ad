// The receiver's own NTRIP caster as three built-in fields: its statistics, its clients and its
// servers, read from the caster's administration pages over HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TBasicObject.h"

namespace ntrip::caster::monitor {

class HttpClient {
  public:
    HttpClient() = default;
    // libcurl's process-wide set-up, done once (at start-up, or at the first fetch).
    static void initialiseLibrary();

    void sendGetURLRequest(const std::string& url);
    std::size_t handleReadResponse(const char* data, std::size_t size, std::size_t count);
    static std::size_t staticHandleReadResponse(char* data, std::size_t size, std::size_t count, void* client);
    bool hasResponse() const { return m_hasResponse; }
    bool waitForResponse(std::chrono::milliseconds timeout);
    std::int32_t getURL(const std::string& url, std::string& response);
    std::int32_t status() const { return m_status; }

  private:
    bool m_hasResponse = false;
    bool m_tooLarge = false;
    std::int32_t m_status = 1;
    std::string m_response;
    std::int64_t m_waitMs = 500;
};

class AbstractBase : public TBasicObject {
  public:
    AbstractBase();
    ~AbstractBase() override = default;
    std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                           const std::string& value, const std::string& requestBody,
                                           std::string& replyTag, std::string& errorText, std::string instance,
                                           const std::string& portPath, const std::string& sessionId) override;
    using TBasicObject::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    virtual void getRapidJsonValueFromHtml(TDocument& doc, TValue& value, const std::string& page) = 0;
    virtual void getInvalidRapidJsonValue(TDocument& doc, TValue& value) = 0;
    virtual std::string getUrl() = 0;
    virtual std::string getName() { return {}; }

    void setHost(const std::string& host) { m_host = host; }
    const std::string& host() const { return m_host; }
    static std::string getCalderDateString(const std::string& text);
    static std::string getCalderTimeString(const std::string& text);

  private:
    std::string m_host;
};

class Statistics : public AbstractBase {
  public:
    static const std::vector<std::string> m_htmlLineStartVector;
    static const std::vector<std::string> m_htmlJsonKeyVector;
    void getRapidJsonValueFromHtml(TDocument& doc, TValue& value, const std::string& page) override;
    void getInvalidRapidJsonValue(TDocument& doc, TValue& value) override;
    std::string getUrl() override { return "stats"; }
    std::string getName() override { return "Statistics"; }
    std::int32_t getVectorIndex(const std::string& line) const;
};

class Clients : public AbstractBase {
  public:
    static const std::map<std::string, std::string> m_htmlToJsonKeyMap;
    void getRapidJsonValueFromHtml(TDocument& doc, TValue& value, const std::string& page) override;
    void getInvalidRapidJsonValue(TDocument& doc, TValue& value) override;
    std::string getUrl() override { return "listeners"; }
    std::string getName() override { return "Clients"; }
};

class Servers : public AbstractBase {
  public:
    static const std::vector<std::string> m_htmlJsonKeyVector;
    void getRapidJsonValueFromHtml(TDocument& doc, TValue& value, const std::string& page) override;
    void getInvalidRapidJsonValue(TDocument& doc, TValue& value) override;
    std::string getUrl() override { return "sources"; }
    std::string getName() override { return "Servers"; }
};

}  // namespace ntrip::caster::monitor
