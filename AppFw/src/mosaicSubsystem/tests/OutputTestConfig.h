#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"

// One configuration for the output-command tests: three module streams, the module's output
// connections (names the simulator accepts), two NTRIP profiles and a receiver message fed by
// two SBF blocks.
inline void useOutputTestConfig() {
    static const bool ready = [] {
        static testsupport::TempDir dir{"mosaicoutputs"};
        platform::setRootDirForTesting(dir.path());
        const std::string app = dir / "AppFwConfig.xml";
        testsupport::writeFile(
            app,
            "<config><mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
            "<mosaic_ctrl_port><number>1</number></mosaic_ctrl_port>"
            "<rcvTimeoutMs>500</rcvTimeoutMs><txTimeoutMs>500</txTimeoutMs>"
            "<login><first_password>pw1</first_password><second_password>pw2</second_password></login>"
            "<SBF_port><name>IPS1</name></SBF_port><NMEA_port><name>IPS2</name></NMEA_port>"
            "<CORR_port><name>IPS3</name></CORR_port></mosaic_config>"
            "<mosaic_stream_intervals_ms><Stream1>100</Stream1><Stream2>1000</Stream2>"
            "<Stream3>5000</Stream3></mosaic_stream_intervals_ms></config>");
        const std::string tolk = dir / "TolkConfig.xml";
        testsupport::writeFile(tolk,
                               "<config><par><dev><ntrip><a><profile>NTR1</profile></a>"
                               "<_2><profile>NTR2</profile></_2></ntrip></dev></par>"
                               "<msg><rvs><DO sbf=\"PVTGeodetic,ReceiverTime\"/></rvs></msg></config>");
        // Made before the exit handler is registered, so the store outlives the handler.
        ConfigUtil& store = ConfigUtil::getInstance();
        // Written back while the folder still exists.
        std::atexit([] { ConfigUtil::getInstance().UnInitialize(); });
        return store.ConfigInitialize(app) == 0 && store.TolkInitialize(tolk) == 0;
    }();
    ASSERT_TRUE(ready);
}
