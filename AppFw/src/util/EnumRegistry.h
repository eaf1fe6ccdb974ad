#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

class EnumMapBase {
  public:
    virtual ~EnumMapBase() = default;
};

// Name-to-value map of one enumeration, with the value that texts outside the map read as.
template <typename T>
class EnumMap : public EnumMapBase {
  public:
    EnumMap() = default;
    EnumMap(std::unordered_map<std::string, T> m, T f) : map(std::move(m)), fallback(f) {}
    std::unordered_map<std::string, T> map;
    T fallback{};
};

// Process-wide table of enum-name maps, one per enumeration type. A type's map is stored once and
// kept for the life of the process: every registrant of a type passes the same map, and a handler
// on another thread may be reading it, so a later registration never replaces it.
class EnumRegistry {
  public:
    static EnumRegistry& instance();

    // True when this call stored the map, false when the type already had one.
    bool registerMap(std::type_index type, std::unique_ptr<EnumMapBase> map);

    template <typename T>
    bool registerMap(const std::unordered_map<std::string, T>& map, T fallback) {
        {
            std::shared_lock lock(_lock);
            if (_maps.count(typeid(T)) != 0) {
                return false;
            }
        }
        return registerMap(typeid(T), std::make_unique<EnumMap<T>>(map, fallback));
    }

    // The type's map, or null; the pointer stays valid until the process ends.
    template <typename T>
    const EnumMap<T>* find() const {
        return dynamic_cast<const EnumMap<T>*>(find(typeid(T)));
    }
    const EnumMapBase* find(std::type_index type) const;

  private:
    EnumRegistry() = default;

    mutable std::shared_mutex _lock;
    std::unordered_map<std::type_index, std::unique_ptr<EnumMapBase>> _maps;
};
