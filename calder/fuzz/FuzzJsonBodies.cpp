// Fuzz target: JSON bodies of REST requests and of WebSocket messages through the request entry
// (the request's own checks, the Dispatcher's authentication and routing) to managers that answer
// at once. Byte 0 picks the route and method, byte 1 the carrier (bit 0: WebSocket) and how often
// a nesting prefix ("[" or "{\"a\":", bit 1) stands before the body (bits 2-7, times 4096), so
// that depths far past any thread stack come from short inputs. Every request gets exactly one
// answer, and a body nested deeper than the bound is refused with its own message.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "WsRig.h"
#include "common.h"

namespace {

const char* const kRoutes[] = {"/api/v2/par/x",
                               "/api/v2/openparams/doLogin",
                               "/api/v2/message/calder/x",
                               "/api/v2/config/settings/users",
                               "/api/v2/receiver/terminal",
                               "/api/v2/modem/satel/uhf",
                               "/api/v2/import",
                               "/api/v2/receiver/settings/message/default/a/b"};
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};

[[noreturn]] void fail(const char* what, std::size_t size) {
    std::fprintf(stderr, "%s (input of %zu bytes)\n", what, size);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    static wsrig::Rig rig;
    const std::string url = kRoutes[(data[0] >> 2) % (sizeof(kRoutes) / sizeof(kRoutes[0]))];
    const std::string method = kMethods[data[0] & 3];
    const bool overWebSocket = (data[1] & 1) != 0;
    std::string body;
    const std::size_t repeat = static_cast<std::size_t>(data[1] >> 2) * 4096;
    const std::string prefix = (data[1] & 2) != 0 ? "{\"a\":" : "[";
    body.reserve(repeat * prefix.size() + size);
    for (std::size_t i = 0; i < repeat; ++i)
        body += prefix;
    body.append(reinterpret_cast<const char*>(data) + 2, size - 2);
    const bool tooDeep = zek::jsonTooDeep(body);

    // What logging a body does to it.
    (void)zek::maskSecrets(body);
    (void)validateJson(body, true);

    if (overWebSocket) {
        const std::string frame =
            "{\"request\":\"" + method + "\",\"url\":\"" + url + "\",\"body\":" + body + "}";
        std::string answer;
        // libFuzzer's time-out alarm would interrupt the blocking socket calls of this thread; the
        // rig's other threads take it meanwhile.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        try {
            answer = rig.roundTrip(frame, true);
        } catch (const std::exception& e) {
            fail(e.what(), size);
        }
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        // The message itself is one level.
        if (zek::jsonTooDeep(frame, zek::kMaxJsonDepth + 1) &&
            answer.find(zek::kJsonTooDeep) == std::string::npos) {
            fail("deep message not refused", size);
        }
        return 0;
    }
    std::atomic<int> answers{0};
    std::string details;
    auto client = std::make_shared<CCallbackInterface>(
        UserInfo("admin", "RIG"), [&](const std::string&, const std::string& second, const std::string&) {
            details = second;
            ++answers;
            return true;
        });
    auto request = std::make_shared<JSONRequest>(url, method, body);
    if (rig.dispatcher->checkAuthentication(request, client)) {
        rig.dispatcher->newJsonRequest(request, client, false);
    }
    // The echoing managers answer on this thread.
    if (answers != 1)
        fail("not exactly one answer", size);
    if (tooDeep && details != zek::kJsonTooDeep)
        fail("deep body not refused", size);
    return 0;
}
