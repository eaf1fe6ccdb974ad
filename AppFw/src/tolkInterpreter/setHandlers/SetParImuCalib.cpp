// /par/imu/calib: the IMU calibration engine's configuration, commands and passport.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>

#include "imuSubsystem/ImuSensorReader.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"

namespace tolk::remote::set {
namespace {

constexpr int kWrongValue = 7;
constexpr int kNoImu = 47;

struct Word {
    const char* word;
    int value;
};
const std::vector<Word> kModes{{"temp", 0}, {"dyn", 1}, {"reclb", 2}, {"bias", 3}, {"usrbias", 4}};

bool isText(const tolk::type& value) { return value.kind == tolk::type::STRING; }

// The value of `text` among `words`, or -1.
int wordValue(const std::vector<Word>& words, const std::string& text) {
    for (const Word& w : words) {
        if (text == w.word) {
            return w.value;
        }
    }
    return -1;
}

// The sensor reader answered with a whole identity (building it opens the board's device).
bool imuFound() {
    try {
        return ImuSensorReader::getInstance().imuFound();
    } catch (const std::exception&) {
        return false;
    }
}

// A change of one field on a copy of the engine's configuration, applied whatever the setter said.
template <class Change>
int changeConfig(Change change) {
    XMImuCalibEngineConfig config;
    xm_imu_calibration__get_calib_engine_cfg_copy(&config);
    const bool taken = change(config);
    xm_imu_calibration__apply_calib_engine_cfg(&config);
    return taken ? 0 : kWrongValue;
}

int setReal(const tolk::type& value, bool (XMImuCalibEngineConfig::*setter)(float)) {
    if (value.kind != tolk::type::REAL) {
        return kWrongValue;
    }
    const float v = static_cast<float>(value.real_val());
    return changeConfig([&](XMImuCalibEngineConfig& c) { return (c.*setter)(v); });
}

// "A-B-C" parts at fixed places as strtol reads them; false for a part without a leading number.
bool readParts(const std::string& s, const int (&at)[3][2], long (&out)[3]) {
    for (int i = 0; i < 3; ++i) {
        const std::string part = s.substr(static_cast<std::size_t>(at[i][0]), static_cast<std::size_t>(at[i][1]));
        char* end = nullptr;
        out[i] = std::strtol(part.c_str(), &end, 10);
        if (end == part.c_str()) {
            return false;
        }
    }
    return true;
}

int setDate(const tolk::type& value) {
    if (!isText(value)) {
        return kWrongValue;
    }
    const std::string s = value.str_val();
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') {
        return kWrongValue;
    }
    long p[3];
    if (!readParts(s, {{0, 4}, {5, 2}, {8, 2}}, p)) {
        return kWrongValue;
    }
    return changeConfig([&](XMImuCalibEngineConfig& c) {
        return c.setDate(static_cast<std::uint8_t>(p[2]), static_cast<std::uint8_t>(p[1]),
                         static_cast<std::uint16_t>(p[0]));
    });
}

int setTime(const tolk::type& value) {
    if (!isText(value)) {
        return kWrongValue;
    }
    const std::string s = value.str_val();
    if (s.size() != 8 || s[2] != ':' || s[5] != ':') {
        return kWrongValue;
    }
    long p[3];
    if (!readParts(s, {{0, 2}, {3, 2}, {6, 2}}, p)) {
        return kWrongValue;
    }
    return changeConfig([&](XMImuCalibEngineConfig& c) {
        return c.setTime(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                         static_cast<std::uint8_t>(p[2]));
    });
}

int setMode(const tolk::type& value) {
    const int mode = isText(value) ? wordValue(kModes, value.str_val()) : -1;
    if (mode < 0) {
        return kWrongValue;
    }
    return changeConfig([&](XMImuCalibEngineConfig& c) {
        c.setMode(static_cast<XMImuCalibMode>(mode));
        return true;
    });
}

int resetParameters(const tolk::type& value) {
    const int mode = isText(value) ? wordValue(kModes, value.str_val()) : -1;
    if (mode < 0) {
        return kWrongValue;
    }
    xm_imu_calibration__clear_imu_calib_params_for_mode(static_cast<XMImuCalibMode>(mode));
    return 0;
}

// A command of the engine that needs the IMU: the kind first, then the IMU, then the word.
template <class Run>
int imuCommand(const tolk::type& value, const std::vector<Word>& words, Run run) {
    if (!isText(value)) {
        return kWrongValue;
    }
    if (!imuFound()) {
        return kNoImu;
    }
    const int v = wordValue(words, value.str_val());
    if (v < 0) {
        return kWrongValue;
    }
    run(v);
    return 0;
}

int uploadPassport(const tolk::type& value) {
    if (!isText(value)) {
        return kWrongValue;
    }
    if (!imuFound()) {
        return kNoImu;
    }
    try {
        std::istringstream in(value.str_val());
        Poco::Base64Decoder decoder(in);
        const std::string bytes((std::istreambuf_iterator<char>(decoder)), std::istreambuf_iterator<char>());
        return xm_imu_controller__save_calib_psp_to_imu(bytes.data(), static_cast<unsigned int>(bytes.size()))
                   ? 0
                   : kWrongValue;
    } catch (const Poco::Exception&) {
        return kWrongValue;
    }
}

}  // namespace

std::string SetParImu(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    if (rest == "calib/cfg/mode") {
        error = setMode(value);
    } else if (rest == "calib/cfg/lat") {
        error = setReal(value, &XMImuCalibEngineConfig::setLatitude);
    } else if (rest == "calib/cfg/alt") {
        error = setReal(value, &XMImuCalibEngineConfig::setAltitude);
    } else if (rest == "calib/cfg/rotang") {
        if (value.kind != tolk::type::REAL) {
            error = kWrongValue;
        } else {
            const float v = static_cast<float>(value.real_val());
            error = changeConfig([&](XMImuCalibEngineConfig& c) { return c.setRotationAngle(v); });
        }
    } else if (rest == "calib/cfg/date") {
        error = setDate(value);
    } else if (rest == "calib/cfg/time") {
        error = setTime(value);
    } else if (rest == "calib/psp/init") {
        error = imuCommand(value, {{"new", 0}, {"exist", 1}, {"backup", 2}}, [](int v) {
            xm_imu_calibration__init_imu_calib_psp(static_cast<XMImuCalibPspInitMode>(v));
        });
    } else if (rest == "calib/psp/write") {
        error = imuCommand(value, {{"rcv", 0}, {"imu", 1}}, [](int v) {
            xm_imu_calibration__write_imu_calib_psp(static_cast<XMImuCalibPspWriteLocation>(v));
        });
    } else if (rest == "calib/clbctl") {
        error = imuCommand(value, {{"init", 0}, {"calc", 1}, {"break", 2}}, [](int v) {
            xm_imu_calibration__run_calib_proc_control_cmd(static_cast<XMImuCalibProcControlCmd>(v));
        });
    } else if (rest == "calib/stgctl") {
        error = imuCommand(value, {{"start", 0}, {"stop", 1}}, [](int v) {
            xm_imu_calibration__run_calib_stage_control_cmd(static_cast<XMImuCalibStageControlCmd>(v));
        });
    } else if (rest == "calib/psp/upload") {
        error = uploadPassport(value);
    } else if (rest == "calib/rstpar") {
        error = resetParameters(value);
    } else {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
    }
    return {};
}

}  // namespace tolk::remote::set
