/*
 * Turns a request into a method code, a url and a body, either from one JSON frame or from the
 * three parts given separately. Both constructors check nesting depth and text before they parse,
 * leave the reason for a refusal in m_error, and set m_initialized only once a method is known.
 * The form with separate parts also needs a url and a body that passes checkBody.
 */
#include "JSONRequest.h"

#include <memory>

#include <cjson/cJSON.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Permission.h"
#include "StretchLog.h"
#include "common.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"

JSONRequest::JSONRequest(const std::string& frame) {
    if (frame.empty()) {
        // An empty frame leaves the request uninitialized, without an error or a log line.
        return;
    }
    if (zek::jsonTooDeep(frame, zek::kMaxJsonDepth + 1)) {  // the frame itself is one level
        m_error = zek::kJsonTooDeep;
        return;
    }
    // Checked on the text: the parser cuts a string at its NUL. The body is what is kept.
    if (std::string fault = zek::jsonTextFault(frame, "/body"); !fault.empty()) {
        m_error = std::move(fault);
        return;
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_Parse(frame.c_str()), cJSON_Delete);
    // Covers text that does not parse as well as a scalar, {} and [], none of which has a child.
    if (!tree || tree->child == nullptr) {
        return;
    }
    for (const cJSON* member = tree->child; member != nullptr; member = member->next) {
        // Every member is printed back to JSON text, so a string arrives with its quotes, as "GET"
        // does. setUrl and setRequest strip them; the body is passed on in its JSON form.
        char* printed = cJSON_PrintUnformatted(member);
        if (printed == nullptr) {
            continue;
        }
        std::string value = zek::cJSON_CopyAndFree(printed);
        // Elements of an array have no key, so a frame that is an array matches none of the names.
        const std::string name = member->string != nullptr ? member->string : "";
        if (name == "request") {
            setRequest(value);
        } else if (name == "url") {
            setUrl(value);
        } else if (name == "body") {
            setBody(value);
        }
        if (m_method != 0) {
            m_initialized = true;
        }
    }
    // One line for the message, not one for each of its members: a message of thousands of keys
    // before its method (or without one) must not write thousands of lines.
    if (!m_initialized) {
        CALDER_STRETCH_LOG(warn_l, "Unhandled request type: ");
    }
}

// Members are initialized in the order the class declares them, so m_fullUrl has to be declared
// before m_url: it copies the url that m_url then moves away.
JSONRequest::JSONRequest(std::string url, std::string method, std::string body)
    : m_fullUrl(url), m_url(std::move(url)), m_body(std::move(body)) {
    // setRequest edits its argument; the copy keeps method as it was given for the log line.
    std::string text = method;
    setRequest(text);
    if (m_url.empty() || m_method == 0) {
        CALDER_STRETCH_LOG(warn_l, "Unhandled request type: {}", method);
        return;
    }
    if (zek::jsonTooDeep(m_body)) {
        m_error = zek::kJsonTooDeep;
        return;
    }
    if (std::string fault = zek::jsonTextFault(m_body); !fault.empty()) {
        m_error = std::move(fault);
        return;
    }
    m_initialized = checkBody();
}

void JSONRequest::setUrl(std::string& url) {
    removeFirstAndLast('"', url);
    m_fullUrl = url;
    m_url = url;
}

// Cuts by length without comparing the text, so the caller must know that the url begins with the
// prefix. "/api" takes "/api/x" to "/x"; a prefix longer than the url leaves it empty. m_fullUrl
// keeps the whole url.
void JSONRequest::deleteUrlPrefix(const std::string& prefix) {
    m_url.erase(0, std::min(prefix.size(), m_url.size()));
}

void JSONRequest::setRequest(std::string& method) {
    removeFirstAndLast('"', method);
    if (method.empty()) {
        m_method = 0;
        return;
    }
    // The first letter decides, in upper case only. Of the words with P, three letters mean eptPut
    // and any other length eptPost. 0 stands for no method, which both constructors test.
    switch (method.front()) {
        case 'G': m_method = Permission::eptGet; break;
        case 'P': m_method = method.size() == 3 ? Permission::eptPut : Permission::eptPost; break;
        case 'D': m_method = Permission::eptDelete; break;
        default: m_method = 0; break;
    }
}

std::string JSONRequest::getHeader(const std::string& name) const {
    const auto it = m_headers.find(name);
    return it != m_headers.end() ? it->second : std::string();
}

void JSONRequest::addHeader(const std::string& name, const std::string& value) { m_headers.emplace(name, value); }

bool JSONRequest::checkBody() const { return validateJson(m_body, true); }

void JSONRequest::dump() const {
    zek::log::debug(ZEK_LOG_LOC, "url: {} request: {} body: {}", m_url, m_method, zek::maskSecrets(m_body));
}

void JSONRequest::appendField(const std::string& key, const std::string& value) {
    rapidjson::Document document;
    if (m_body.empty()) {
        document.SetObject();
    } else {
        platform::parseJson(document, m_body);
        // A body that is not a JSON object is left as it was, and the caller is not told.
        if (document.HasParseError() || !document.IsObject()) {
            return;
        }
    }
    auto& allocator = document.GetAllocator();
    // Key and value are copied into the document, the value always as a string: {"a":1} with b and
    // 2 becomes {"a":1,"b":"2"}. AddMember does not look for an existing key, so the same key
    // added twice appears twice.
    document.AddMember(rapidjson::Value(key.c_str(), allocator), rapidjson::Value(value.c_str(), allocator),
                       allocator);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    m_body.assign(buffer.GetString(), buffer.GetSize());
}
