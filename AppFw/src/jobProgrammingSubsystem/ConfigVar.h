#pragma once

// Typed values bound to one configuration key: read once, cached behind their own lock, written
// back only when they change; and the dispatcher that hands a changed key to its handlers.

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "config/ConfigUtil.h"
#include "util/EnumRegistry.h"

namespace configvar {

inline int read(ConfigUtil& c, const std::string& key, bool& v) { return c.getBool(key, v); }
inline int read(ConfigUtil& c, const std::string& key, int& v) { return c.getInt(key, v); }
inline int read(ConfigUtil& c, const std::string& key, unsigned& v) { return c.getUInt(key, v); }
inline int read(ConfigUtil& c, const std::string& key, std::string& v) { return c.getString(key, v); }

inline int write(ConfigUtil& c, const std::string& key, const bool& v) { return c.setBool(key, v, true); }
inline int write(ConfigUtil& c, const std::string& key, const int& v) { return c.setInt(key, v, true); }
inline int write(ConfigUtil& c, const std::string& key, const unsigned& v) { return c.setUInt(key, v, true); }
inline int write(ConfigUtil& c, const std::string& key, const std::string& v) { return c.setString(key, v, true); }

template <class T>
std::unordered_map<T, std::string> reverse(const std::unordered_map<std::string, T>& textToValue) {
    std::unordered_map<T, std::string> out;
    for (const auto& [text, value] : textToValue) {
        out[value] = text;
    }
    return out;
}

}  // namespace configvar

class HandlerBase {
  public:
    virtual ~HandlerBase() = default;
    // Reads the key afresh and calls the callback; false when the read failed.
    virtual bool handle(const std::string& key, ConfigUtil& config) const = 0;
};

template <class T>
class Handler : public HandlerBase {
  public:
    explicit Handler(std::function<void(const T&)> callback) : _callback(std::move(callback)) {}

    bool handle(const std::string& key, ConfigUtil& config) const override {
        if constexpr (std::is_enum_v<T>) {
            std::string text;
            if (config.getString(key, text) != 0) {
                return false;
            }
            const auto* map = EnumRegistry::instance().find<T>();
            if (map == nullptr) {
                throw std::logic_error(std::string("No enum mapping registered for type ") + typeid(T).name() +
                                       " at path '" + key + "'. Ensure the enum is registered with " +
                                       "EnumRegistry before using it with registerHandler.");
            }
            if (const auto it = map->map.find(text); it != map->map.end()) {
                _callback(it->second);
            } else {
                _callback(map->map.empty() ? T{} : map->fallback);
            }
            return true;
        } else {
            T value{};
            if (configvar::read(config, key, value) != 0) {
                return false;
            }
            _callback(value);
            return true;
        }
    }

  private:
    std::function<void(const T&)> _callback;
};

// Runs the handlers registered for a changed key. Registrations are never undone, so the
// dispatcher must be destroyed before the variables whose handlers it holds.
class ConfigNotificationDispatcher {
  public:
    ConfigNotificationDispatcher();
    ConfigNotificationDispatcher(const ConfigNotificationDispatcher&) = delete;
    ConfigNotificationDispatcher& operator=(const ConfigNotificationDispatcher&) = delete;

    template <class T>
    void registerHandler(std::string_view key, std::function<void(const T&)> callback) {
        auto handler = std::make_unique<Handler<T>>(std::move(callback));
        std::unique_lock lock(_lock);
        _handlers[std::string(key)].push_back(std::move(handler));
    }

    // Exact key: its handlers in registration order under the shared lock. Empty key: every
    // handler of every key, each with its own key, without the lock.
    void dispatch(const std::string& key);

  private:
    ConfigUtil* _config;
    std::unordered_map<std::string, std::vector<std::unique_ptr<HandlerBase>>> _handlers;
    std::shared_mutex _lock;
};

// The cached value of one key behind its own lock; a set writes only a real change.
template <class T>
class ConfigValue {
  public:
    ConfigValue(const ConfigValue&) = delete;
    ConfigValue& operator=(const ConfigValue&) = delete;

    operator T() const {
        std::lock_guard<std::mutex> lock(_lock);
        return _value;
    }
    T value() const { return static_cast<T>(*this); }
    const std::string& key() const { return _key; }

  protected:
    ConfigValue(std::string_view key, T initial)
        : _key(key), _config(&ConfigUtil::getInstance()), _value(std::move(initial)) {}
    ~ConfigValue() = default;

    // A refused write keeps the new value cached and valid.
    template <class Write>
    void setAndWrite(const T& newValue, Write write) {
        std::lock_guard<std::mutex> lock(_lock);
        if (!_valid || !(_value == newValue)) {
            _value = newValue;
            write(_value);
        }
        _valid = true;
    }

    std::string _key;
    ConfigUtil* _config;
    T _value;
    bool _valid = false;
    mutable std::mutex _lock;
};

// Reads its key once, at construction.
template <class T>
class ConfigVar : public ConfigValue<T> {
  public:
    explicit ConfigVar(std::string_view key) : ConfigValue<T>(key, T{}) {
        std::lock_guard<std::mutex> lock(this->_lock);
        configvar::read(*this->_config, this->_key, this->_value);
        this->_valid = true;
    }

    void set(const T& newValue) {
        this->setAndWrite(newValue, [this](const T& v) { configvar::write(*this->_config, this->_key, v); });
    }

    friend std::ostream& operator<<(std::ostream& os, const ConfigVar& v) { return os << v.value(); }
};

// A text variable refreshed by its holder (update); a flag variable follows every dispatched
// change of its key from construction on.
template <class T>
class ActiveConfigVar : public ConfigVar<T> {
  public:
    ActiveConfigVar(std::string_view key, ConfigNotificationDispatcher& dispatcher)
        : ConfigVar<T>(key), _dispatcher(dispatcher) {
        if constexpr (std::is_same_v<T, bool>) {
            _dispatcher.registerHandler<bool>(this->_key, [this](const bool& v) {
                std::lock_guard<std::mutex> lock(this->_lock);
                this->_value = v;
            });
        }
    }

    void update() {
        std::lock_guard<std::mutex> lock(this->_lock);
        configvar::read(*this->_config, this->_key, this->_value);
    }

  private:
    ConfigNotificationDispatcher& _dispatcher;
};

// An enumeration stored as text; texts outside the map (exact, case-sensitive) read as fallback.
template <class T>
class ConfigEnumVar : public ConfigValue<T> {
  public:
    ConfigEnumVar(std::string_view key, const std::unordered_map<std::string, T>& textToValue, T fallback)
        : ConfigValue<T>(key, fallback),
          _fallback(fallback),
          _textToValue(textToValue),
          _valueToText(configvar::reverse(textToValue)) {
        std::lock_guard<std::mutex> lock(this->_lock);
        readLocked();
        this->_valid = true;
    }

    // A value without text is cached but not written.
    void set(const T& newValue) {
        this->setAndWrite(newValue, [this](const T& v) {
            if (const auto it = _valueToText.find(v); it != _valueToText.end()) {
                this->_config->setString(this->_key, it->second, true);
            }
        });
    }

  protected:
    // Under the lock; true when the key was read.
    bool readLocked() {
        std::string text;
        if (this->_config->getString(this->_key, text) != 0) {
            this->_value = _fallback;
            return false;
        }
        this->_value = toValue(text);
        return true;
    }
    T toValue(const std::string& text) const {
        const auto it = _textToValue.find(text);
        return it == _textToValue.end() ? _fallback : it->second;
    }

    T _fallback;
    const std::unordered_map<std::string, T>& _textToValue;
    std::unordered_map<T, std::string> _valueToText;
};

// Follows dispatched changes once initialize() has run; registers its type's name map.
template <class T>
class ActiveConfigEnumVar : public ConfigEnumVar<T> {
  public:
    ActiveConfigEnumVar(std::string_view key, const std::unordered_map<std::string, T>& textToValue, T fallback,
                        ConfigNotificationDispatcher& dispatcher)
        : ConfigEnumVar<T>(key, textToValue, fallback), _dispatcher(dispatcher) {
        EnumRegistry::instance().registerMap<T>(textToValue, fallback);
    }

    // Registers one more handler at each call: an owner calls it once.
    void initialize() {
        bool readOk = false;
        {
            std::lock_guard<std::mutex> lock(this->_lock);
            readOk = this->readLocked();
        }
        _dispatcher.registerHandler<std::string>(this->_key, [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(this->_lock);
            this->_value = this->toValue(text);
            this->_valid = true;
        });
        std::lock_guard<std::mutex> lock(this->_lock);
        this->_valid = readOk;
    }

  private:
    ConfigNotificationDispatcher& _dispatcher;
};

// Reads the key once; registers its type's name map. No set.
template <class T>
class ReadOnlyConfigEnumVar : private ConfigEnumVar<T> {
  public:
    ReadOnlyConfigEnumVar(std::string_view key, const std::unordered_map<std::string, T>& textToValue, T fallback)
        : ConfigEnumVar<T>(key, textToValue, fallback) {
        EnumRegistry::instance().registerMap<T>(textToValue, fallback);
    }
    using ConfigValue<T>::operator T;
    using ConfigValue<T>::value;
    using ConfigValue<T>::key;
};

// Writes at every set, never reads.
template <class T>
class WriteOnlyConfigVar {
  public:
    explicit WriteOnlyConfigVar(const std::string& key) : _key(key), _config(&ConfigUtil::getInstance()) {}
    void set(const T& v) { configvar::write(*_config, _key, v); }
    const std::string& key() const { return _key; }

  private:
    std::string _key;
    ConfigUtil* _config;
};
