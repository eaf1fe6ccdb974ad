// The SPI reader on the simulated board in a scratch root of its own, set up once a process: for the
// benchmarks and fuzz targets that drive the reader without a receiver around it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "imuSubsystem/ImuSensorReader.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imusim/ImuSimServer.h"
#include "imusim/SimulatedLiraImu.h"
#include "platform/RootPath.h"

inline ImuSensorReader& simulatedBoardReader(const char* rootPrefix) {
    static ImuSensorReader* r = [rootPrefix] {
        const std::string root =
            (std::filesystem::temp_directory_path() / (rootPrefix + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(root + "/dev");
        platform::setRootDirForTesting(root);
        static imusim::SimulatedLiraImu board;
        static imusim::ImuSimServer server(board, root + "/dev/spidev2.0", "");
        server.start();
        xm_imu_controller__init();
        return &ImuSensorReader::getInstance();
    }();
    return *r;
}
