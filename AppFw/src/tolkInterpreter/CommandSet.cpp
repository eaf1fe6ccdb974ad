#include "tolkInterpreter/CommandSet.h"

#include "config/ConfigUtil.h"

CommandSet::Entry::Entry(std::string_view key, ConfigNotificationDispatcher& dispatcher)
    : _key(key), _config(ConfigUtil::getInstance()), _dispatcher(dispatcher) {
    std::lock_guard<std::mutex> lock(_lock);
    _config.getString(_key, _text);
    _read = true;
}

void CommandSet::Entry::update() {
    std::lock_guard<std::mutex> lock(_lock);
    _config.getString(_key, _text);
}

CommandSet::Entry::operator std::string() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _text;
}

CommandSet::CommandSet(ConfigNotificationDispatcher& dispatcher) {
    for (const std::string_view key :
         {kParSessCmd0, kParSessCmd1, kParSessCmd2, kParSessCmd3, kParSessCmd4, kParSessCmd5, kParSessCmd6,
          kParSessCmd7, kParSessCmd8, kParSessCmd9, kParSessCmd10, kParSessCmd11, kParSessCmd12, kParSessCmd13,
          kParSessCmd14, kParSessCmd15}) {
        _entries.emplace_back(key, dispatcher);
    }
}

void CommandSet::update() {
    for (auto& e : _entries) {
        e.update();
    }
}

void CommandSet::resetToFactoryDefaults() {
    for (auto& e : _entries) {
        std::lock_guard<std::mutex> lock(e._lock);
        if (!e._read || !e._text.empty()) {
            e._text.clear();
            e._config.setString(e._key, "", true);
        }
        e._read = true;
    }
}
