/*
 * Writes an application config and a TOLK config into a temporary directory and loads both into
 * the ConfigUtil singleton, then gives it a notification center for each message type number from
 * 0 to 6. The work runs once per process, so a test can call the function first thing and later
 * calls return without touching the store. The platform root points at the temporary directory
 * during the load and gets its earlier value back as the last step.
 */
#pragma once

#include <grp.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

// The one configuration of the logging subsystem's tests (the store keeps the first files
// loaded): receiver-message logger sections a and b, a stream logger section, the TOLK logging
// parameters and two message sets.
inline void loggingTestConfig() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Static, so the directory object outlives this lambda and is destroyed only at program
        // exit.
        static testsupport::TempDir dir{"logging-config"};
        const std::string savedRoot = platform::rootDir();
        platform::setRootDirForTesting(dir.path());
        // getgrgid returns null when the process's group id has no entry in the group database, as
        // can happen in containers; the group elements below are then empty.
        const group* g = ::getgrgid(::getgid());
        const std::string groupName = g ? g->gr_name : "";
        // Shared by logger_a and logger_b, which therefore differ only in their disabled flag.
        const std::string zekSection =
            "<tolkParameterBasePath>par.log.</tolkParameterBasePath>"
            "<directory_name>~/log/zek</directory_name><directory_permissions>public_dir</directory_permissions>"
            "<file_permissions>private_file</file_permissions><file_name_template>{}_%Y%m%d{}{}.zek</file_name_template>"
            "<clean_on_start>false</clean_on_start><message_stream>zek</message_stream>"
            "<afrm_total_size_mb>0</afrm_total_size_mb><group>" + groupName + "</group>";
        const std::string app = dir / "AppFwConfig.xml";
        // The sections vary on purpose-relevant points: logger_c gives its permissions as digits
        // instead of a name, logger_sbf and logger_rtcm differ in enabled, and the last three have
        // an upper-case stream, nothing after the underscore, and no underscore.
        testsupport::writeFile(
            app,
            "<config><debug_config><isLogToFile>false</isLogToFile><all_level>8</all_level></debug_config>"
            "<zek_loggers><logger_a><disabled>false</disabled>" + zekSection + "</logger_a>"
            "<logger_b><disabled>true</disabled>" + zekSection + "</logger_b>"
            "<logger_c><tolkParameterBasePath>par.log.</tolkParameterBasePath><directory_name>/d</directory_name>"
            "<directory_permissions>0640</directory_permissions></logger_c>"
            "<logger_sbf><disabled>false</disabled><enabled>true</enabled><message_stream>sbf</message_stream>"
            "<directory_name>~/log/internal/sbf</directory_name><file_name_template>SBF_%Y{}{}.sbf</file_name_template>"
            "<afrm_file_count>0</afrm_file_count><afrm_total_size_mb>6</afrm_total_size_mb><group>" + groupName + "</group></logger_sbf>"
            "<logger_rtcm><disabled>false</disabled><enabled>false</enabled><message_stream>rtcm</message_stream>"
            "<directory_name>~/log/internal/rtcm</directory_name><file_name_template>R_%Y{}{}.rtcm3</file_name_template>"
            "<afrm_total_size_mb>2</afrm_total_size_mb><group>" + groupName + "</group></logger_rtcm>"
            "<logger_upper><message_stream>RTCM</message_stream></logger_upper>"
            "<logger_><message_stream>sbf</message_stream></logger_><loggerX><message_stream>sbf</message_stream></loggerX>"
            "</zek_loggers></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
        const std::string tolk = dir / "TolkConfig.xml";
        // The par and log nesting has to match the base path "par.log." in the application config.
        // Entry a is on and names logset, which is defined under msg below; entry b is off with an
        // empty msgset.
        testsupport::writeFile(
            tolk,
            "<config><par><log>"
            "<a><enabled>on</enabled><dev>/dev/log/a</dev><msgset>logset</msgset><path>sub</path><prefix>P</prefix>"
            "<quota><num>7</num><size>100</size><time>24</time></quota><rot><count>2</count><remaining_count>1</remaining_count></rot>"
            "<sc><period>0.5</period></sc></a>"
            "<b><enabled>off</enabled><msgset></msgset></b>"
            "<imp><a>on</a><b>off</b></imp>"
            "<rot><mode>on</mode><rmold>off</rmold><sc><count>3</count><period>30</period></sc></rot>"
            "<shutdown_due_to_power_loss>off</shutdown_due_to_power_loss></log><button><auto>off</auto></button></par>"
            "<msg><rvs><PV><period>1</period></PV><PG><period>1</period></PG></rvs><logset><rvs><PV/></rvs></logset><pvpg><rvs><PV/><PG/></rvs></pvpg><nm><nmea><GGA/><RMC/></nmea></nm><two><nmea><GGA/><RMC/></nmea><rtcm3><_1004/></rtcm3></two>"
            "<other><x><GGA/><RMC/></x></other></msg></config>");
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(tolk), 0);
        // Each type gets a center of its own, so no two types share one.
        for (int c = 0; c <= 6; ++c) {
            ConfigUtil::getInstance().setNotificationCenter(static_cast<eMsgType>(c),
                                                            std::make_shared<zek::NotificationCenter>());
        }
        platform::setRootDirForTesting(savedRoot);
    });
}
