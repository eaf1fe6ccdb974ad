// The value of a "Set-Cookie" header: the cookie pair and its attributes.
#pragma once

#include <map>
#include <string>

class HeaderAttributes {
  public:
    HeaderAttributes() = default;

    const std::string& getHeaderPath() const { return m_headerPath; }
    void setHeaderPath(const std::string& path) { m_headerPath = path; }
    const int& getExpireTime() const { return m_expireTime; }
    void setExpireTime(const int& seconds) { m_expireTime = seconds; }
    const std::string& getDomain() const { return m_domain; }
    void setDomain(const std::string& domain) { m_domain = domain; }
    bool isSecure() const { return m_secure; }
    void setSecure(bool secure) { m_secure = secure; }
    bool isHttpOnly() const { return m_httpOnly; }
    void setHttpOnly(bool httpOnly) { m_httpOnly = httpOnly; }
    // "Strict", "Lax" or "None"; empty writes no SameSite attribute.
    const std::string& getSameSite() const { return m_sameSite; }
    void setSameSite(const std::string& value) { m_sameSite = value; }

    std::map<std::string, std::string> selectAllAttributes() const;
    std::string composeHeaderAttributes() const;

  private:
    std::string m_headerPath;
    int m_expireTime = 0;
    std::string m_domain;
    bool m_secure = false;
    bool m_httpOnly = false;
    std::string m_sameSite;
};

class HeaderGenerator {
  public:
    explicit HeaderGenerator(const std::string& name) : m_name(name) {}

    const std::string& getName() const { return m_name; }
    void setValue(const std::string& value) { m_value = value; }
    const std::string& getValue() const { return m_value; }
    std::string composeHeader(const HeaderAttributes& attributes) const;

  private:
    std::string m_name;
    std::string m_value;
};
