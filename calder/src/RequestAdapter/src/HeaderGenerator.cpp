/*
 * Builds a header text from a name, an optional value and attributes, as in "id=5; Secure;
 * Path=/".
 */
#include "HeaderGenerator.h"

#include <array>

// Unset attributes are left out, and a lifetime of 0 or less counts as unset. An empty value marks
// a flag, which is later written without "=".
std::map<std::string, std::string> HeaderAttributes::selectAllAttributes() const {
    std::map<std::string, std::string> selected;
    if (m_expireTime > 0) selected["Max-Age"] = std::to_string(m_expireTime);
    if (!m_domain.empty()) selected["Domain"] = m_domain;
    if (!m_headerPath.empty()) selected["Path"] = m_headerPath;
    if (m_secure) selected["Secure"] = "";
    if (m_httpOnly) selected["HttpOnly"] = "";
    if (!m_sameSite.empty()) selected["SameSite"] = m_sameSite;
    return selected;
}

std::string HeaderAttributes::composeHeaderAttributes() const {
    // The map sorts by name, so this list fixes the output order; an attribute missing from it
    // would not be written.
    static const std::array<const char*, 6> order = {"HttpOnly", "Secure", "Path", "Domain", "Max-Age", "SameSite"};
    const auto selected = selectAllAttributes();
    std::string text;
    for (const char* name : order) {
        const auto it = selected.find(name);
        if (it == selected.end()) continue;
        if (!text.empty()) text += "; ";
        text += name;
        if (!it->second.empty()) text += "=" + it->second;
    }
    return text;
}

std::string HeaderGenerator::composeHeader(const HeaderAttributes& attributes) const {
    std::string text = m_name;
    if (!m_value.empty()) text += "=" + m_value;
    return text + "; " + attributes.composeHeaderAttributes();
}
