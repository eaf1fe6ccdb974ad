#include "util/EnumRegistry.h"

#include <mutex>

EnumRegistry& EnumRegistry::instance() {
    static EnumRegistry registry;
    return registry;
}

bool EnumRegistry::registerMap(std::type_index type, std::unique_ptr<EnumMapBase> map) {
    std::unique_lock lock(_lock);
    return _maps.emplace(type, std::move(map)).second;
}

const EnumMapBase* EnumRegistry::find(std::type_index type) const {
    std::shared_lock lock(_lock);
    const auto it = _maps.find(type);
    return it == _maps.end() ? nullptr : it->second.get();
}
