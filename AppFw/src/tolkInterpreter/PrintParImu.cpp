// /par/imu: the IMU calibration's state, configuration and results, and the statistics of the
// IMU's and the inclinometer's data streams.
#include <sstream>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuSubsystem.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "tolkInterpreter/PrintParNodes.h"
#include "tolkInterpreter/RegisteredSubsystem.h"

namespace tolk::remote::print {

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

XMImuCalibEngineConfig calibrationConfig() {
    XMImuCalibEngineConfig config;
    xm_imu_calibration__get_calib_engine_cfg_copy(&config);
    return config;
}

std::string triple(const double (&values)[3]) {
    return fmt::format("\"{:.5f},{:.5f},{:.5f}\"", values[0], values[1], values[2]);
}

}  // namespace

TPBParImu::TPBParImu() : TolkPathBase("/par/imu", false) {
    _children[Key("calib")] = &getSubnode<TPBParImuCalib>;
    _children[Key("test")] = &getSubnode<TPBParImuTest>;
}

TPBParImuCalib::TPBParImuCalib() : TolkPathBase("/par/imu/calib", false) {
    const std::pair<const char*, PrintFunction> leaves[] = {
        {"usrbias", &ParImuCalibUsrbias},   {"passport", &ParImuCalibPassport}, {"state", &ParImuCalibState},
        {"error", &ParImuCalibError},       {"cfg/mode", &ParImuCalibCfgMode},  {"cfg/lat", &ParImuCalibCfgLat},
        {"cfg/alt", &ParImuCalibCfgAlt},    {"cfg/rotang", &ParImuCalibCfgRotang},
        {"cfg/date", &ParImuCalibCfgDate},  {"cfg/time", &ParImuCalibCfgTime},  {"psp/init", &ParImuCalibPspInit},
    };
    for (const auto& [name, printer] : leaves) {
        _children[Key(name)] = getCustomPrintNode(printer, _path + "/" + name);
    }
}

TPBParImuTest::TPBParImuTest() : TolkPathBase("/par/imu/test", false) {
    for (const char* name :
         {"rotation", "acceleration", "temperature", "srctime", "rcvtime", "received", "lost", "twin", "delta"}) {
        const std::string imu = std::string("imu/") + name;
        _children[Key(imu)] = ExtPrint(_path + "/" + imu, &ParImuTestImu, ImuSensorReader::Imu, std::string(name));
        if (std::string(name) != "rotation") {
            const std::string incl = std::string("incl/") + name;
            _children[Key(incl)] =
                ExtPrint(_path + "/" + incl, &ParImuTestImu, ImuSensorReader::Inclinometer, std::string(name));
        }
    }
}

int ParImuTestImu(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                  ImuSensorReader::ImuDataSource source, const std::string& name) {
    auto* imu = tolk::registeredSubsystem<ImuSubsystem>();
    const ImuSensorReader::ImuDebugInfo info = imu != nullptr ? imu->getIMUDebugInfo(source) : ImuSensorReader::ImuDebugInfo();
    return formatImuDebugLeaf(info, name, out);
}

int formatImuDebugLeaf(const ImuSensorReader::ImuDebugInfo& info, const std::string& name, std::string& out) {
    if (info.noData) {
        out.clear();
        return 0;
    }
    if (name == "rotation") {
        out = triple(info.rotation);
    } else if (name == "acceleration") {
        out = triple(info.acceleration);
    } else if (name == "temperature") {
        out = fmt::format("{:.1f}", info.temperature);
    } else if (name == "srctime") {
        out = std::to_string(info.srctime);
    } else if (name == "rcvtime") {
        out = std::to_string(info.rcvtime);
    } else if (name == "received") {
        out = std::to_string(info.received);
    } else if (name == "lost") {
        out = std::to_string(info.lost);
    } else if (name == "twin") {
        out = std::to_string(info.twin);
    } else if (name == "delta") {
        out = std::to_string(info.delta);
    } else {
        return TolkPathBase::kNoSuchPath;
    }
    return 0;
}

int ParImuCalibUsrbias(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    double gyro[3] = {0, 0, 0};
    double accl[3] = {0, 0, 0};
    double incl[3] = {0, 0, 0};
    if (xm_imu_calibration__get_user_calibrated_biases_for_sensor(kXMImuSensorType_Gyro, gyro)) {
        for (double& value : gyro) {
            value *= kRadiansToDegrees;
        }
    }
    xm_imu_calibration__get_user_calibrated_biases_for_sensor(kXMImuSensorType_Acc, accl);
    xm_imu_calibration__get_user_calibrated_biases_for_sensor(kXMImuSensorType_Incl, incl);
    // Quoted: its commas would otherwise read as the tree's separators.
    out = fmt::format(
        "\"gyro = [{:.3f},{:.3f},{:.3f}], accl = [{:.3f},{:.3f},{:.3f}], incl = [{:.3f},{:.3f},{:.3f}]\"",
        gyro[0], gyro[1], gyro[2], accl[0], accl[1], accl[2], incl[0], incl[1], incl[2]);
    return 0;
}

int ParImuCalibPassport(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const int size = XM_Get_IMU_Calibration_Passport_Size(XM_IMU_BOARD_TYPE_0);
    if (size <= 0) {
        return -1;
    }
    std::vector<unsigned char> passport(static_cast<std::size_t>(size), 0);
    if (xm_imu_calibration__provide_copy_of_calib_psp(passport.data(), static_cast<unsigned>(size)) !=
        static_cast<unsigned>(size)) {
        return -1;
    }
    std::ostringstream text;
    {
        Poco::Base64Encoder encoder(text);
        encoder.rdbuf()->setLineLength(0);
        encoder.write(reinterpret_cast<const char*>(passport.data()), static_cast<std::streamsize>(passport.size()));
        encoder.close();
    }
    out = text.str();
    // Written (with the file) only when it changed: every print of /par reaches this leaf.
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string stored;
    if (config.getString("imu_config.imuPassport", stored) == 0 && stored != out) {
        config.setString("imu_config.imuPassport", out, true);
    }
    return 0;
}

int ParImuCalibState(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    static const char* const kNames[] = {"NotLaunched", "Launched", "Finished", "Aborted", "Error"};
    const int state = xm_imu_calibration__get_calib_proc_state();
    out = state >= 0 && state <= 4 ? kNames[state] : "Unknown";
    return 0;
}

int ParImuCalibError(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const char* description = xm_imu_calibration__get_calib_proc_error_description();
    out = description != nullptr ? description : "";
    return 0;
}

int ParImuCalibCfgMode(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    static const char* const kNames[] = {"temp", "dyn", "reclb", "bias", "usrbias"};
    const int mode = calibrationConfig().mode;
    out = mode >= 0 && mode <= 4 ? kNames[mode] : "Unknown";
    return 0;
}

int ParImuCalibCfgLat(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:.5f}", calibrationConfig().latitude);
    return 0;
}

int ParImuCalibCfgAlt(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:.1f}", calibrationConfig().altitude);
    return 0;
}

int ParImuCalibCfgRotang(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = fmt::format("{:.3f}", calibrationConfig().rotationAngle);
    return 0;
}

int ParImuCalibCfgDate(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const auto date = calibrationConfig().date;
    out = fmt::format("{}-{:02}-{:02}", date.year, date.month, date.day);
    return 0;
}

int ParImuCalibCfgTime(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const auto time = calibrationConfig().time;
    out = fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    return 0;
}

int ParImuCalibPspInit(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    const int mode = xm_imu_calibration__get_imu_calib_psp_init_mode();
    out = mode == 0 ? "new" : mode == 1 ? "exist" : "unknown";
    return 0;
}

}  // namespace tolk::remote::print
