// The registry of notification centres and the re-initialisation request.
#include <algorithm>
#include <string>
#include <vector>

#include <Poco/Message.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "notification/SysNotification.h"

namespace {

// Both bounds are inclusive: SYSTEM itself passes, while a negative value or one numbered above
// SYSTEM is refused before it can become a map key.
bool inRange(eMsgType type) {
    const int value = static_cast<int>(type);
    return value >= 0 && value <= static_cast<int>(eMsgType::SYSTEM);
}

}  // namespace

// Returns 0 once stored and 5 for a type out of range. Registering a type again replaces the
// centre held for it.
int ConfigUtil::setNotificationCenter(const eMsgType& type,
                                      const std::shared_ptr<zek::NotificationCenter>& center) {
    debugValue("setNotificationCenter", std::to_string(static_cast<int>(type)), "");
    if (!inRange(type)) {
        logError(
            fmt::format("{}: msg type is out of range: {}", "setNotificationCenter", static_cast<int>(type)));
        return 5;
    }
    std::lock_guard<std::mutex> lock(centersMutex);
    centers[type] = center;
    return 0;
}

// Returns 0 when found, 5 for a type out of range and 6 when nothing is registered; on 5 and 6 the
// caller's pointer is left as it was.
int ConfigUtil::getNotificationCenter(const eMsgType& type,
                                      std::shared_ptr<zek::NotificationCenter>& center) {
    debugValue("getNotificationCenter", std::to_string(static_cast<int>(type)), "");
    if (!inRange(type)) {
        logError(
            fmt::format("{}: msg type is out of range: {}", "getNotificationCenter", static_cast<int>(type)));
        return 5;
    }
    {
        // Centres may be looked up from any thread while late registrations happen.
        std::lock_guard<std::mutex> lock(centersMutex);
        auto it = centers.find(type);
        if (it != centers.end()) {
            center = it->second;
            return 0;
        }
    }
    logError("ConfigUtil::getNotificationCenter() ERROR: Key not found in the map.");
    return 6;
}

namespace {

// A re-initialisation request (by key) or a notice to post on a centre, in the order asked.
struct DeferredPost {
    std::string key;
    // Null marks a re-initialisation request, which uses only the key; when set, the key is empty
    // and the notification is what gets posted.
    std::shared_ptr<zek::NotificationCenter> centre;
    Poco::Notification::Ptr notification;
};

struct Deferred {
    int depth = 0;
    std::vector<DeferredPost> posts;
};

// Each thread has its own depth and queue, so no lock is needed and a scope open on one thread
// does not hold back requests from another.
thread_local Deferred deferred;

}  // namespace

ConfigUtil::DeferredReinit::DeferredReinit() {
    ++deferred.depth;
}

ConfigUtil::DeferredReinit::~DeferredReinit() {
    try {
        // Must come before the decrement, because post() acts only while the depth is exactly 1.
        post();
    } catch (...) {
        // Already reported by the poster that ran first; a destructor must not throw.
    }
    --deferred.depth;
}

void ConfigUtil::DeferredReinit::post() {
    // In a nested scope the queue is left for the outermost one to send.
    if (deferred.depth != 1) {
        return;
    }
    // Posting may run commands that ask again: those wait for the next round.
    while (!deferred.posts.empty()) {
        std::vector<DeferredPost> posts;
        posts.swap(deferred.posts);
        // At depth 0 requestReinitialize() sends at once. Left at 1, it would queue the same key
        // again and the loop would never end.
        --deferred.depth;
        try {
            for (auto& post : posts) {
                if (post.centre) {
                    post.centre->postNotification(std::move(post.notification));
                } else {
                    ConfigUtil::getInstance().requestReinitialize(post.key);
                }
            }
        } catch (...) {
            // The destructor still decrements after a throw, so without this the depth would end
            // at -1.
            ++deferred.depth;
            throw;
        }
        ++deferred.depth;
    }
}

bool ConfigUtil::DeferredReinit::pending() {
    return !deferred.posts.empty();
}

void ConfigUtil::DeferredReinit::postAfterRelease(const std::shared_ptr<zek::NotificationCenter>& centre,
                                                  Poco::Notification::Ptr notification) {
    // A null centre must not reach the queue, where it would read as a re-initialisation request
    // with an empty key.
    if (!centre) {
        return;
    }
    if (deferred.depth > 0) {
        deferred.posts.push_back({std::string(), centre, std::move(notification)});
        return;
    }
    centre->postNotification(std::move(notification));
}

void ConfigUtil::requestReinitialize(const std::string& key) {
    if (deferred.depth > 0) {
        // Asking twice for one key within a scope sends one request; queued notices are skipped by
        // the comparison and never merged.
        const bool asked = std::any_of(deferred.posts.begin(), deferred.posts.end(),
                                       [&](const DeferredPost& p) { return !p.centre && p.key == key; });
        if (!asked) {
            deferred.posts.push_back({key, nullptr, nullptr});
        }
        return;
    }
    requestReinitializeNow(key);
}

void ConfigUtil::requestReinitializeNow(const std::string& key) {
    std::shared_ptr<zek::NotificationCenter> center;
    // Without a SYSTEM centre the request is dropped; the lookup has already logged why.
    if (getNotificationCenter(eMsgType::SYSTEM, center) != 0) {
        return;
    }
    center->postNotification(new SysReinitNotification(key));
}
