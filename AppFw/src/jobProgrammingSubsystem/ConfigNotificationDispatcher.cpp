#include "jobProgrammingSubsystem/ConfigVar.h"

#include <utility>

ConfigNotificationDispatcher::ConfigNotificationDispatcher() : _config(&ConfigUtil::getInstance()) {}

void ConfigNotificationDispatcher::dispatch(const std::string& key) {
    if (!key.empty()) {
        std::shared_lock lock(_lock);
        const auto it = _handlers.find(key);
        if (it == _handlers.end()) {
            return;
        }
        for (const auto& handler : it->second) {
            handler->handle(key, *_config);
        }
        return;
    }
    // Handlers are never removed, so the snapshot's pointers outlive the lock.
    std::vector<std::pair<const std::string*, const HandlerBase*>> snapshot;
    {
        std::shared_lock lock(_lock);
        std::size_t count = 0;
        for (const auto& [k, handlers] : _handlers) {
            count += handlers.size();
        }
        snapshot.reserve(count);
        for (const auto& [k, handlers] : _handlers) {
            for (const auto& handler : handlers) {
                snapshot.emplace_back(&k, handler.get());
            }
        }
    }
    for (const auto& [k, handler] : snapshot) {
        handler->handle(*k, *_config);
    }
}
