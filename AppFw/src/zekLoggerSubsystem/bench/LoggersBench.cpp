// The data loggers: what the SBF dispatch thread pays to hand a block to the SBF logger, all seven
// loggers at 20 Hz with 60-satellite epochs, the dispatch thread on a slow disk, a disk that
// fills up, and clearing 8000 user log files.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <benchmark/benchmark.h>

#include "BenchRoot.h"
#include "notification/CorrectionNotifications.h"
#include "notification/MsgNotification.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "zekLoggerSubsystem/LogFileWriter.h"
#include "zekLoggerSubsystem/LoggingResourceController.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekLoggerSubsystem/ZekLoggerMsg.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"
#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

extern std::atomic<long long> g_allocations;

using namespace zeklog;
using zeklog::bench::benchParams;
using zeklog::bench::benchRoot;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A record of `size` bytes that starts like an SBF block.
std::string sbfBlock(std::size_t size) {
    std::string b(size, '\x5a');
    b[0] = '$';
    b[1] = '@';
    return b;
}

// What one 20 Hz epoch of 60 satellites gives each logger: the module's SBF blocks (MeasEpoch with
// four signals a satellite, PVT, covariances, DOP, channel and receiver status, end of
// measurements), the receiver messages made from them (a raw-measurement message and 24 short
// ones), four RTCM 3 MSM7 frames and the corrections sent to the module, ten IMU records.
struct Epoch {
    std::vector<std::string> sbf{sbfBlock(3384), sbfBlock(96), sbfBlock(64), sbfBlock(64),
                                 sbfBlock(36), sbfBlock(1460), sbfBlock(120), sbfBlock(16)};
    std::vector<std::string> zek;
    std::vector<std::string> rtcm{std::string(640, '\xd3'), std::string(600, '\xd3'), std::string(560, '\xd3'),
                                  std::string(680, '\xd3')};
    std::string corrections = std::string(2480, '\xd3');
    std::vector<std::string> imu = std::vector<std::string>(10, std::string(48, 'i'));
    Epoch() {
        zek.push_back(std::string(1800, 'r'));
        for (int i = 0; i < 24; ++i) zek.push_back(std::string(60 + 4 * i, 'z'));
    }
    std::size_t bytes(int zekLoggers) const {
        std::size_t n = corrections.size();
        for (const auto* part : {&sbf, &rtcm, &imu}) {
            for (const auto& r : *part) n += r.size();
        }
        for (const auto& r : zek) n += r.size() * static_cast<std::size_t>(1 + zekLoggers);  // black box and a, b
        return n;
    }
};

LoggerParams streamParams(const std::string& name, const std::string& dir) {
    LoggerParams p(name, "zek_loggers.logger_" + name);
    zeklog::bench::useBenchFolder(p, dir + "/" + name);
    return p;
}

std::uint64_t bytesBelow(const std::string& dir) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (e.is_regular_file(ec)) n += e.file_size(ec);
    }
    return n;
}

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The SBF dispatch thread's part of logging: one block of 1 KiB handed to an enabled SBF logger,
// whose worker writes it to a file.
void BM_SbfProducerPerRecord(benchmark::State& state) {
    const std::string dir = benchRoot() + "/producer";
    fs::remove_all(dir);
    LoggerParams p = streamParams("sbf", dir);
    const std::string block = sbfBlock(1024);
    long long allocations = 0;
    {
        SbfMessageLogger logger(p);
        logger.initialize(false);
        logger.loggerEnable(LoggerBase::FORCE_ENABLE);
        for (auto _ : state) {
            const long long before = g_allocations.load(std::memory_order_relaxed);
            SbfMessageLogger::forward(block);
            allocations += g_allocations.load(std::memory_order_relaxed) - before;
            // Keep the queue short, as a dispatch thread at 20 Hz would find it.
            if (logger.queueSize() > 64) {
                state.PauseTiming();
                while (logger.queueSize() > 0) std::this_thread::yield();
                state.ResumeTiming();
            }
        }
        while (logger.queueSize() > 0) std::this_thread::yield();
    }
    state.counters["allocations_per_record"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_SbfProducerPerRecord);

// The seven loggers of a receiver fed at 20 Hz for 5 s by producers on this thread: written MB/s,
// the process's CPU time a second, fdatasyncs a second, and the producers' time per epoch.
// Arg: the slow-disk delay in microseconds per write and per sync (0: off).
void BM_SevenLoggersAt20Hz(benchmark::State& state) {
    static Poco::AutoPtr<NotificationCacheSubsystem> cache(new NotificationCacheSubsystem());
    const auto delay = static_cast<unsigned>(state.range(0));
    const std::string dir = benchRoot() + "/seven" + std::to_string(delay);
    const Epoch epoch;
    constexpr int kEpochs = 100;
    for (auto _ : state) {
        fs::remove_all(dir);
        // Each logger copies its parameters.
        LoggerParams sbfParams = streamParams("sbf", dir), blackBoxParams = streamParams("blkbox", dir),
                     rtcmParams = streamParams("rtcm", dir), correctionsParams = streamParams("rtcm_cmr", dir),
                     imuParams = streamParams("imu", dir);
        SbfMessageLogger sbf(sbfParams);
        BlackBoxMessageLogger blackBox(blackBoxParams);
        RtcmMessageLogger rtcm(rtcmParams);
        CorrectionsLogger corrections(correctionsParams);
        ImuMessageLogger imu(imuParams);
        std::vector<LoggerBase*> streams{&sbf, &blackBox, &rtcm, &corrections, &imu};
        for (auto* l : streams) {
            l->initialize(false);
            l->loggerEnable(LoggerBase::FORCE_ENABLE);
        }
        std::vector<std::unique_ptr<ZekMessageLogger>> zek;
        for (const char* name : {"a", "b"}) {
            LoggerParams p(name, std::string("zek_loggers.logger_") + name);
            zeklog::bench::useBenchFolder(p, dir + "/" + name);
            zek.push_back(std::make_unique<ZekMessageLogger>(p, cache.get()));
            zek.back()->initialize(false);
        }
        RealFileSystem::setSlowDisk(delay, delay);
        const std::uint64_t syncsBefore = RealFileSystem::syncCount();
        const double cpuBefore = cpuSeconds();
        const auto start = Clock::now();
        double producing = 0, slowest = 0;
        std::size_t deepest = 0;
        long long t = 1765962000000000LL;
        for (int e = 0; e < kEpochs; ++e) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * e));
            const auto begin = Clock::now();
            for (const auto& b : epoch.sbf) SbfMessageLogger::forward(b);
            for (const auto& m : epoch.zek) {
                blackBox.onMessage(Poco::AutoPtr<ZekMsgNotification>(
                    new ZekMsgNotification(util::notification::RVS_PV, m, Poco::Timestamp(t))));
            }
            for (auto id : {ZekLoggerMsg::LOGGER_A, ZekLoggerMsg::LOGGER_B}) {
                ZekMessageLogger::receiveMessage(new ZekLoggerMsg(util::notification::NO_TYPE, "", Poco::Timestamp(t), id));
                for (const auto& m : epoch.zek) {
                    ZekMessageLogger::receiveMessage(new ZekLoggerMsg(util::notification::RVS_PV, m, Poco::Timestamp(t), id));
                }
            }
            for (const auto& f : epoch.rtcm) {
                rtcm.onMessage(Poco::AutoPtr<RTCMv3::Notification>(
                    new RTCMv3::Notification(util::notification::NO_TYPE, f, Poco::Timestamp(t))));
            }
            corrections.logCorrection(std::string_view(epoch.corrections));
            for (const auto& r : epoch.imu) imu.logMessage(r);
            const double spent = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
            producing += spent;
            slowest = std::max(slowest, spent);
            deepest = std::max({deepest, sbf.queueSize(), blackBox.queueSize(), ZekMessageLogger::queueSize()});
            t += 50000;
        }
        // Until every queue is written out.
        while (sbf.queueSize() + blackBox.queueSize() + rtcm.queueSize() + corrections.queueSize() + imu.queueSize() +
                   ZekMessageLogger::queueSize() >
               0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuBefore;
        const std::uint64_t syncs = RealFileSystem::syncCount() - syncsBefore;
        RealFileSystem::setSlowDisk(0, 0);
        for (auto* l : streams) l->CloseLogFile(EntityCollectionIF::EntityClosed);
        for (auto& l : zek) l->CloseLogFile(EntityCollectionIF::EntityClosed);
        zek.clear();
        state.counters["MB_per_s"] = static_cast<double>(epoch.bytes(2)) * kEpochs / seconds / 1e6;
        state.counters["cpu_s_per_s"] = cpu / seconds;
        state.counters["fdatasync_per_s"] = static_cast<double>(syncs) / seconds;
        state.counters["producer_us_per_epoch"] = producing / kEpochs;
        state.counters["producer_us_slowest_epoch"] = slowest;
        state.counters["max_queue_depth"] = static_cast<double>(deepest);
        state.counters["bytes_on_disk"] = static_cast<double>(bytesBelow(dir));
        state.counters["bytes_produced"] = static_cast<double>(epoch.bytes(2)) * kEpochs;
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SevenLoggersAt20Hz)->Arg(0)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// On a small file system that fills up (ZEK_BENCH_TMPFS_DIR, a tmpfs of a few MB), records of 1000
// bytes in files of 100 records: the time of the write that meets the full disk, which removes the
// oldest file (arg 1) or suspends the logger (arg 0), beside the median write.
void BM_FullDiskToRemovalOrSuspension(benchmark::State& state) {
    const char* mounted = std::getenv("ZEK_BENCH_TMPFS_DIR");
    if (mounted == nullptr) {
        state.SkipWithError("set ZEK_BENCH_TMPFS_DIR to a small tmpfs (unshare -Urm and mount -t tmpfs)");
        return;
    }
    benchRoot();
    const bool removeOld = state.range(0) == 1;
    const std::string record(1000, 'r');
    // Logger folders lie below the root folder: the small file system is the root here.
    platform::setRootDirForTesting(mounted);
    for (auto _ : state) {
        const std::string folder = "/full" + std::to_string(state.range(0));
        const std::string dir = std::string(mounted) + folder;
        fs::remove_all(dir);
        LoggerParamsBase p = benchParams("full", folder);
        p.afrmRotMode = true;
        p.afrmRemoveOld = removeOld;
        LoggingResourceController controller("full", 0, 0, std::chrono::duration<int>(0), p);
        controller.initialize();
        controller.registerCloseCallback([](EntityCollectionIF::OnFileClosedStatus) { return EntityCollectionIF::Continue; });
        const auto freeBytes = [&] {
            struct statvfs info {};
            ::statvfs(mounted, &info);
            return static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
        };
        std::vector<double> normal;
        double atFull = -1;
        for (int i = 0; i < 100000 && atFull < 0; ++i) {
            if (i % 100 == 0) controller.closeActive(EntityCollectionIF::EntityClosed);
            const std::uint64_t before = freeBytes();
            const auto begin = Clock::now();
            const WriteResult w = controller.writeMessage(record);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
            // The write that met the full disk: it suspended the logger, or removed files.
            if (!w.success || controller.isSuspended() || (removeOld && freeBytes() > before + record.size())) {
                atFull = us;
            } else {
                normal.push_back(us);
            }
        }
        std::sort(normal.begin(), normal.end());
        state.counters["full_disk_write_us"] = atFull;
        state.counters["median_write_us"] = normal.empty() ? 0 : normal[normal.size() / 2];
        controller.clearAllEntities();
        fs::remove_all(dir);
    }
    platform::setRootDirForTesting(benchRoot());
}
BENCHMARK(BM_FullDiskToRemovalOrSuspension)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// Removing 8000 user log files below the loggers' base folder (remove,/log/), its 100 ms settling
// pause included.
void BM_ClearUserLogFiles8000(benchmark::State& state) {
    const std::string base = benchRoot() + "/user";
    LoggingSubsystem::_zekLoggerBaseDir = "/user";  // below the root folder
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(base);
        for (int i = 0; i < 8000; ++i) std::ofstream(base + "/u" + std::to_string(i) + ".zek") << "x";
        state.ResumeTiming();
        LoggingSubsystem::clearUserLogFiles();
        state.PauseTiming();
        if (!fs::is_empty(base)) state.SkipWithError("files left");
        state.ResumeTiming();
    }
    LoggingSubsystem::_zekLoggerBaseDir.clear();
}
BENCHMARK(BM_ClearUserLogFiles8000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
