#include "imuSubsystem/ImuCalibFiles.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "config/ConfigUtil.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace imufiles {

namespace {

namespace fs = std::filesystem;

const std::map<XMImuSensorType, std::string>& sensorBiasKeys() {
    static const std::map<XMImuSensorType, std::string> keys{
        {kXMImuSensorType_Gyro, "gyro_bias"}, {kXMImuSensorType_Acc, "accl_bias"}, {kXMImuSensorType_Incl, "incl_bias"}};
    return keys;
}

// The folder, read afresh each call; false when the key is missing.
bool configFolder(std::string& folder) {
    std::string value;
    if (ConfigUtil::getInstance().getString("velcor_config.imu_config_dir", value) != 0 || value.empty()) {
        return false;
    }
    folder = platform::resolve(value);
    return true;
}

// The largest calibration file read: a passport is a few kB, the biases a few lines.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// Replaces `path` whole through a side file made afresh, so nothing standing at either name (a
// FIFO, a link) is waited on or written through.
bool replaceFile(const std::string& path, const char* bytes, std::size_t size) {
    platform::ReplaceOptions options;
    options.side = path + ".tmp";
    options.mode = 0644;
    return platform::replaceFile(path, std::string(bytes, size), options).done;
}

// The file's bytes when it is a regular file within the bound; never waits on what stands there.
bool readFile(const std::string& path, std::string& text) {
    return platform::readRegularFile(path, text, 0, kMaxFileBytes);
}

}  // namespace

unsigned int readCalibPassportFile(void* buffer, unsigned int size) {
    try {
        std::string folder;
        if (!configFolder(folder)) {
            return 0;
        }
        std::string text;
        if (!readFile(folder + "/imuclb.psp", text)) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(text.size(), size);
        std::memcpy(buffer, text.data(), n);
        return static_cast<unsigned int>(n);
    } catch (...) {
        return 0;
    }
}

bool writeCalibPassportFile(const void* data, unsigned int size) {
    try {
        std::string folder;
        if (!configFolder(folder)) {
            return false;
        }
        return replaceFile(folder + "/imuclb.psp", static_cast<const char*>(data), size);
    } catch (...) {
        return false;
    }
}

bool readSensorBiases(XMImuSensorType sensor, double* biases) {
    try {
        std::string folder;
        if (!configFolder(folder)) {
            return false;
        }
        std::string text;
        if (!readFile(folder + "/imubias.toml", text)) {
            return false;
        }
        const toml::table table = toml::parse(text);
        const auto key = sensorBiasKeys().find(sensor);
        if (key == sensorBiasKeys().end()) {
            return false;
        }
        const toml::array* values = table[key->second].as_array();
        if (values == nullptr || values->size() != 3) {
            return false;
        }
        double out[3] = {0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < 3; ++i) {
            // An integer is taken as its value; anything that is not a number leaves 0.
            out[i] = (*values)[i].value<double>().value_or(0.0);
        }
        for (int i = 0; i < 3; ++i) {
            biases[i] = out[i];
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool writeSensorBiases(XMImuSensorType sensor, const double* biases) {
    try {
        std::string folder;
        if (!configFolder(folder)) {
            return false;
        }
        const std::string path = folder + "/imubias.toml";
        toml::table table;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec))) {
            std::string old;
            if (!readFile(path, old)) {
                return false;  // no regular file, or one too large: it stays as it is
            }
            table = toml::parse(old);  // a syntax error throws: the file stays as it is
        }
        const auto key = sensorBiasKeys().find(sensor);
        if (key == sensorBiasKeys().end()) {
            return false;
        }
        table.insert_or_assign(key->second, toml::array{biases[0], biases[1], biases[2]});
        std::ostringstream text;
        text << table << '\n';
        const std::string bytes = text.str();
        return replaceFile(path, bytes.data(), bytes.size());
    } catch (...) {
        return false;
    }
}

}  // namespace imufiles
