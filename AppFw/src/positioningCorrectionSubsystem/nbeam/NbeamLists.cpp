// Lists stored as numbered keys or in braces, and enumerated settings stored by their word.
#include <mutex>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "util/TextUtils.h"

namespace nbeam {

namespace {

std::mutex& aidSourceMutex() {
    static std::mutex m;
    return m;
}

std::function<unsigned()>& aidSource() {
    static std::function<unsigned()> source;
    return source;
}

}  // namespace

void setAidSource(std::function<unsigned()> source) {
    std::lock_guard<std::mutex> lock(aidSourceMutex());
    aidSource() = std::move(source);
}

unsigned getAid() {
    std::function<unsigned()> source;
    {
        std::lock_guard<std::mutex> lock(aidSourceMutex());
        source = aidSource();
    }
    const unsigned aid = source ? source() : 0;
    return aid < kIdCount ? aid : 0;
}

int getListReal(const std::vector<tolk::type>& list, double* out, unsigned count) {
    if (list.size() != count) {
        return 7;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (list[i].kind != tolk::type::REAL && list[i].kind != tolk::type::INT) {
            return 7;
        }
        out[i] = list[i].kind == tolk::type::INT ? list[i].int_val() : list[i].real_val();
    }
    return 0;
}

int getListBrackets(ConfigUtil& cfg, const std::string& key, std::vector<tolk::type>& list, unsigned count) {
    std::string text;
    if (cfg.getString(key, text) != 0) {
        return 7;
    }
    const auto items = vccommon::tokenize_list(text);
    if (items.size() != count) {
        return 7;
    }
    list.clear();
    for (const auto& item : items) {
        list.emplace_back(item);
    }
    return 0;
}

int setList(ConfigUtil& cfg, const std::string& key, const std::vector<tolk::type>& list, unsigned first) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (cfg.setString(fmt::format("{}._{}", key, first + i), list[i].to_string(), true) != 0) {
            return 7;
        }
    }
    return 0;
}

namespace ldrppc {

int getEnumValues(ConfigUtil& cfg, const std::string& key, std::vector<std::string>& names) {
    std::string text;
    if (cfg.getString(fmt::format("{}[@{}]", key, "set"), text) != 0) {
        return 3;
    }
    names = vccommon::tokenize_path(text, "|");
    return names.empty() ? 3 : 0;
}

}  // namespace ldrppc

int getEnum(ConfigUtil& cfg, const std::string& key, const tolk::type& value, unsigned& index) {
    std::vector<std::string> names;
    if (const int bad = ldrppc::getEnumValues(cfg, key, names)) {
        return bad;
    }
    const std::string text = value.to_string();
    for (unsigned i = 0; i < names.size(); ++i) {
        if (names[i] == text) {
            index = i;
            return 0;
        }
    }
    return 5;
}

int setEnum(ConfigUtil& cfg, const std::string& key, const unsigned& index) {
    std::vector<std::string> names;
    if (const int bad = ldrppc::getEnumValues(cfg, key, names)) {
        return bad;
    }
    if (index >= names.size()) {
        return 5;
    }
    return cfg.setString(key, names[index], true) == 0 ? 0 : 7;
}

}  // namespace nbeam
