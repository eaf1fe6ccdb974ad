#include "imuSubsystem/ImuCalibFiles.h"

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "config/ConfigUtil.h"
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

// Writes `bytes` to a temporary file beside `path` and renames it into place.
bool replaceFile(const std::string& path, const char* bytes, std::size_t size) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(bytes, static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

}  // namespace

unsigned int readCalibPassportFile(void* buffer, unsigned int size) {
    try {
        std::string folder;
        if (!configFolder(folder)) {
            return 0;
        }
        std::ifstream in(folder + "/imuclb.psp", std::ios::binary);
        if (!in) {
            return 0;
        }
        in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
        return static_cast<unsigned int>(in.gcount());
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
        const toml::table table = toml::parse_file(folder + "/imubias.toml");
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
        if (fs::exists(path, ec)) {
            table = toml::parse_file(path);  // a syntax error throws: the file stays as it is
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
