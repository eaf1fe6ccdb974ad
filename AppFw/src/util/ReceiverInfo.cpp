#include "util/ReceiverInfo.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "config/ConfigUtil.h"
#include "zek_util/System.h"

namespace zek {
namespace {

const char kPlaceholder[] = "-- not  available --";
constexpr std::size_t kIdCapacity = 32;

std::mutex& snMutex() {
    static std::mutex m;
    return m;
}

std::string& snCache() {
    static std::string cache;
    return cache;
}

}  // namespace

ReceiverInfo& ReceiverInfo::instance() {
    static ReceiverInfo info;
    return info;
}

ReceiverInfo::ReceiverInfo() {
    std::memset(_id, 0, sizeof _id);
    initId();
}

void ReceiverInfo::initId() {
    int status = 0;
    std::string text = zek_util::system::GetDeviceID(status);
    if (status == 1) {
        zek_util::system::exec("/usr/bin/barcode --hwidinit");
        text = zek_util::system::GetDeviceID(status);
    }
    if (!text.empty()) {
        std::memcpy(_id, text.data(), std::min(text.size(), kIdCapacity));
    } else {
        writeNa();
    }
}

std::string ReceiverInfo::id(unsigned n) const {
    std::string text(_id, std::min<std::size_t>(n, ::strnlen(_id, kIdCapacity)));
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    return text;
}

std::string ReceiverInfo::sn() const {
    std::lock_guard<std::mutex> lock(snMutex());
    if (snCache().empty()) {
        std::string value;
        if (ConfigUtil::getInstance().getString("product_toml.receiver.serial_number", value) == 0) {
            snCache() = value;
        }
    }
    return snCache();
}

void ReceiverInfo::writeNa() {
    std::memcpy(_id, kPlaceholder, sizeof kPlaceholder - 1);
}

}  // namespace zek
