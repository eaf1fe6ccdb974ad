#include "util/Spc.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "framework/Log.h"

namespace orvelle::util {

namespace {

constexpr SPC_CLIENT_ID_T kClientId = 3;

std::mutex& spcMutex() {
    static std::mutex m;
    return m;
}

cSpcLib& client() {
    static cSpcLib c(kClientId);
    return c;
}

void logFailure(framework::log::Level level, const char* call, const std::string& key) {
    framework::log::write(level, "orvelle", std::string("FAIL spclib::") + call + " \"" + key + "\"");
}

template <typename T>
T readNumber(const std::string& key) {
    std::lock_guard<std::mutex> lock(spcMutex());
    T value = 0;
    if (client().getPar(key, &value) != 0) {
        value = 0;
        logFailure(framework::log::Level::debug, "getPar", key);
    }
    return value;
}

template <typename T>
bool write(const std::string& key, const T& value) {
    std::lock_guard<std::mutex> lock(spcMutex());
    if (client().setPar(key, value) == 0)
        return true;
    logFailure(framework::log::Level::error, "setPar", key);
    return false;
}

}  // namespace

std::string Spc::GetString(const std::string& key) {
    std::lock_guard<std::mutex> lock(spcMutex());
    std::string value;
    if (client().getPar(key, value) != 0) {
        value.clear();
        logFailure(framework::log::Level::debug, "getPar", key);
    }
    return value;
}

int Spc::GetInt(const std::string& key) {
    return readNumber<int>(key);
}

float Spc::GetFloat(const std::string& key) {
    return readNumber<float>(key);
}

bool Spc::Get(const std::string& key, std::string& value, SPC_PAR_T& type) {
    std::lock_guard<std::mutex> lock(spcMutex());
    value.clear();
    if (client().getPar(key, value, &type) != 0) {
        value.clear();
        return false;
    }
    return true;
}

bool Spc::Exists(const std::string& key) {
    std::lock_guard<std::mutex> lock(spcMutex());
    std::string value;
    SPC_PAR_T type = 3;
    return client().getPar(key, value, &type) == 0;
}

std::vector<std::string> Spc::GetList(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(spcMutex());
    std::vector<std::string> keys;
    if (client().getList(prefix, 0) == 0) {
        char buffer[cSpcLib::kBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        while (client().getNext(buffer, 0) == 0) {
            keys.emplace_back(buffer, strnlen(buffer, sizeof buffer));
            std::memset(buffer, 0, sizeof buffer);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool Spc::Set(const std::string& key, int value) {
    return write(key, value);
}

bool Spc::Set(const std::string& key, float value) {
    return write(key, value);
}

bool Spc::Set(const std::string& key, const std::string& value) {
    return write(key, value);
}

bool Spc::Delete(const std::string& key) {
    std::lock_guard<std::mutex> lock(spcMutex());
    if (client().delPar(key) == 0)
        return true;
    logFailure(framework::log::Level::error, "delPar", key);
    return false;
}

bool Spc::AddFile(const std::string& key, const std::string& path, unsigned mode) {
    std::lock_guard<std::mutex> lock(spcMutex());
    if (client().addFile(key, path, static_cast<int>(mode)) == 0)
        return true;
    logFailure(framework::log::Level::error, "addFile", key);
    return false;
}

void Spc::FlushReadCache() {
    std::lock_guard<std::mutex> lock(spcMutex());
    client().FlushReadCache();
}

int Spc::GetPar(const std::string& key, char* value) {
    std::lock_guard<std::mutex> lock(spcMutex());
    return client().getPar(key, value);
}

}  // namespace orvelle::util
