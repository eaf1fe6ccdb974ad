#pragma once

#include <grp.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"

inline std::string ownGroupName() {
    const group* g = ::getgrgid(::getgid());
    return g ? g->gr_name : "";
}

// The one configuration of the engine's tests (the store keeps the first file loaded): every
// diagnostic logger at trace, so that every message is formatted, and the logger sections
// that the parameter reader's tests read.
inline void engineTestConfig() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The store reads and makes its files below the root folder: a scratch one unless a
        // test has set its own.
        static testsupport::TempDir dir{"engine-config"};
        const std::string savedRoot = platform::rootDir();
        if (savedRoot.empty()) platform::setRootDirForTesting(dir.path());
        const std::string app = platform::rootDir() + "/AppFwConfig.xml";
        testsupport::writeFile(
            app,
            "<config><debug_config><isLogToFile>false</isLogToFile><all_level>8</all_level></debug_config>"
            "<zek_loggers>"
            "<logger_min><message_stream>sbf</message_stream><directory_name>~/data</directory_name>"
            "<file_name_template>X_%Y</file_name_template></logger_min>"
            "<logger_full><disabled>false</disabled><enabled>true</enabled>"
            "<directory_name>/data/full</directory_name><directory_permissions>private_dir</directory_permissions>"
            "<file_permissions>0666</file_permissions><file_name_template>LOG</file_name_template>"
            "<clean_on_start>true</clean_on_start><message_stream>blkbox</message_stream>"
            "<afrm_enabled>true</afrm_enabled><afrm_period_seconds>59</afrm_period_seconds>"
            "<afrm_file_count>5</afrm_file_count><afrm_total_size_mb>3</afrm_total_size_mb>"
            "<afrm_remove_old>false</afrm_remove_old><afrm_max_time_span_hours>2</afrm_max_time_span_hours>"
            "<group>" + ownGroupName() + "</group></logger_full>"
            "<logger_a><tolkParameterBasePath>par.log.</tolkParameterBasePath></logger_a>"
            "<logger_b><tolkParameterBasePath>par.log.</tolkParameterBasePath></logger_b>"
            "</zek_loggers></config>");
        EXPECT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
        platform::setRootDirForTesting(savedRoot);
    });
}
