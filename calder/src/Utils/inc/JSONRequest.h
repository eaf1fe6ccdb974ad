// One client request, whichever server it came through: method, URL, body and HTTP headers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class JSONRequest {
  public:
    // From a WebSocket frame: the members "request", "url" and "body".
    explicit JSONRequest(const std::string& frame);
    // From an HTTP request.
    JSONRequest(std::string url, std::string method, std::string body);

    // full: the URL as received; otherwise the working URL that routing uses.
    const std::string& url(const bool& full) const { return full ? m_fullUrl : m_url; }
    void setUrl(std::string& url);
    void deleteUrlPrefix(const std::string& prefix);
    std::uint16_t request() const { return m_method; }
    void setRequest(std::string& method);
    std::string getHeader(const std::string& name) const;
    void addHeader(const std::string& name, const std::string& value);
    std::string body() const { return m_body; }
    void setBody(const std::string& body) { m_body = body; }
    bool checkBody() const;
    bool isInitialized() const { return m_initialized; }
    // Why the request was not taken, when the client should hear more than "Invalid parameters".
    const std::string& error() const { return m_error; }
    // Logs the request; credentials in the body are masked.
    void dump() const;
    void appendField(const std::string& key, const std::string& value);

  private:
    std::string m_fullUrl;
    std::string m_url;
    std::uint16_t m_method = 0;
    std::multimap<std::string, std::string> m_headers;
    std::string m_body;
    std::string m_error;
    bool m_initialized = false;
};
