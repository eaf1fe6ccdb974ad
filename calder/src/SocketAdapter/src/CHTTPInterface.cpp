/*
 * Turns answers into HTTP/1.1 text and writes them to a client's session. A request gets either
 * one whole answer, an error reply, or a transfer made of a header, chunks and an end. Whole
 * answers, errors and the end of a transfer claim m_complete, so only the first of them goes out;
 * header and chunks merely check it, since more has to follow them. m_lock guards the session
 * pointer and the extra headers, and whoever claims the answer lets go of the session afterwards.
 */
#include "CHTTPInterface.h"

#include <strings.h>

#include <chrono>
#include <cstdio>

#include <boost/beast/http/status.hpp>

#include "HttpSession.h"
#include "StretchLog.h"
#include "common.h"
#include "logger/log.h"

namespace http = boost::beast::http;

namespace {

// Gives code and reason, so 404 becomes "404 Not Found", and an empty text for a code Beast does
// not know. The range is checked before the cast, which would turn -1 into a huge number.
std::string statusText(int code) {
    if (code < 0 || code > 999) {
        return {};
    }
    const auto status = http::int_to_status(static_cast<unsigned>(code));
    if (status == http::status::unknown) {
        return {};
    }
    return std::to_string(code) + " " + std::string(http::obsolete_reason(status));
}

void logTransfer(const char* done, const boost::system::error_code& ec) {
    if (ec) {
        // A client may close before its answer, with a session or without.
        CALDER_STRETCH_LOG(error_l, "Connection interrupted {}", ec.message());
    } else {
        zek::log::debug(ZEK_LOG_LOC, "{}", done);
    }
}

}  // namespace

CHTTPInterface::CHTTPInterface(std::shared_ptr<HttpSession> session, const UserInfo& info)
    : IReceiveInterface(info), m_session(std::move(session)) {}

CHTTPInterface::~CHTTPInterface() = default;

// Returns a copy made under the lock, so a caller can write to the session without holding m_lock,
// even if releaseSession runs meanwhile.
std::shared_ptr<HttpSession> CHTTPInterface::session() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_session;
}

void CHTTPInterface::releaseSession() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_session.reset();
}

// Adds a Content-Length unless the headers already settle the body's length, by their own
// Content-Length or by chunked encoding. The body "{}" without such a header gets "Content-Length:
// 2"; with chunked encoding the header ends at once and the chunks follow in later writes.
std::string CHTTPInterface::composeReply(int status, const HeaderMap& headers, const std::string& body) {
    std::string out = "HTTP/1.1 " + statusText(status) + "\r\n";
    bool sized = false;
    for (const auto& [name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
        if (::strcasecmp(name.c_str(), "content-length") == 0 ||
            (::strcasecmp(name.c_str(), "transfer-encoding") == 0 && ::strcasecmp(value.c_str(), "chunked") == 0)) {
            sized = true;
        }
    }
    out += sized ? "\r\n" : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

// The first code of 400 or above decides the status: 206, 403, 500 answers 403, while 206 alone
// stays 206. The body holds the full error list either way.
std::string CHTTPInterface::composeErrorReply(const ErrorStructVector& errors, const HeaderMap& headers) {
    // A status without a status text cannot be written: an empty list is an internal error.
    int status = calder_errors::eInternalError;
    if (!errors.empty()) {
        status = static_cast<int>(errors.front().code);
    }
    // A list that holds a refusal is no success, whatever record comes first (an import's
    // "Partial content" for an unknown key before a refused setting was answered 206).
    for (const auto& e : errors) {
        if (static_cast<int>(e.code) >= 400) {
            status = static_cast<int>(e.code);
            break;
        }
    }
    return composeReply(status, headers, errors.getErrorList());
}

HeaderMap CHTTPInterface::extraHeaders() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_extraHeaders;
}

bool CHTTPInterface::answered(const char* what) {
    if (m_complete.load()) {
        zek::log::warn(ZEK_LOG_LOC, "Request already answered, {} dropped", what);
        return true;
    }
    return false;
}

// Test and set are one atomic step, so of two threads answering at once only one gets true. Call
// it before writing anything that ends the answer; answered only looks and claims nothing.
bool CHTTPInterface::claimAnswer(const char* what) {
    bool expected = false;
    if (!m_complete.compare_exchange_strong(expected, true)) {
        zek::log::warn(ZEK_LOG_LOC, "Request already answered, {} dropped", what);
        return false;
    }
    return true;
}

bool CHTTPInterface::send(const std::string& text, const std::string& /*url*/,
                          Permission::EPermissionType /*permission*/) {
    if (!claimAnswer("answer")) {
        return false;
    }
    // Answers can be long and hold settings: their size only.
    zek::log::debug(ZEK_LOG_LOC, "Answer of {} bytes", text.size());
    // Without a session the text is dropped, yet the answer counts as given.
    if (auto s = session()) s->write(composeReply(calder_errors::eOk, extraHeaders(), text));
    releaseSession();
    return true;
}

// Frames the data as one HTTP chunk: 26 bytes go out as "1a", a line end, the data and a line end.
// The length must be above 0, because a chunk of size 0 ends the body.
bool CHTTPInterface::send(const char* data, std::size_t length) {
    if (answered("chunk")) {
        return false;
    }
    // Large enough for the 16 hex digits of a 64-bit size with the line end and the closing NUL,
    // 19 characters.
    char head[24];
    std::snprintf(head, sizeof head, "%zx\r\n", length);
    std::string bytes(head);
    bytes.append(data, length);
    bytes += "\r\n";
    if (auto s = session()) {
        s->write(std::move(bytes), [](const boost::system::error_code& ec) { logTransfer("Transfer chunk complete", ec); });
    }
    return true;
}

// Starts a transfer with status 200. The headers passed in must name the chunked encoding or a
// Content-Length; otherwise composeReply writes a length of 0 and the client expects no body.
bool CHTTPInterface::send(const HeaderMap& headers) {
    if (answered("header")) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_extraHeaders.insert(headers.begin(), headers.end());
    }
    if (auto s = session()) {
        s->write(composeReply(calder_errors::eOk, headers, {}),
                 [](const boost::system::error_code& ec) { logTransfer("Transfer header complete", ec); });
    }
    return true;
}

// Ends a chunked transfer with the chunk of size 0. It claims the answer, so later chunks are
// dropped.
bool CHTTPInterface::send() {
    if (!claimAnswer("end of transfer")) {
        return false;
    }
    if (auto s = session()) {
        s->write(
            "0\r\n\r\n", [](const boost::system::error_code& ec) { logTransfer("Transfer trailer complete", ec); },
            std::chrono::microseconds(100));
    }
    releaseSession();
    return false;
}

bool CHTTPInterface::sendError(const ErrorStructVector& errors, const std::string& /*url*/) {
    if (!claimAnswer("error reply")) {
        return false;
    }
    const std::string reply = composeErrorReply(errors, extraHeaders());
    zek::log::debug(ZEK_LOG_LOC, "{}", errors.getErrorList());
    if (auto s = session()) s->write(reply);
    releaseSession();
    return true;
}

void CHTTPInterface::addExtraHeader(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_extraHeaders.emplace(name, value);
}

// Writes straight to the session, for refusals made where no CHTTPInterface exists. Nothing is
// claimed here, so the caller itself must see to it that the request is answered once.
bool write(HttpSession& session, const ErrorStructVector& errors) {
    session.write(CHTTPInterface::composeErrorReply(errors, {}));
    return true;
}

bool write(HttpSession& session, calder_errors::EErrorType code, const std::string& message,
           const std::string& details) {
    ErrorStructVector errors;
    errors.push_back({code, message, details});
    return write(session, errors);
}
