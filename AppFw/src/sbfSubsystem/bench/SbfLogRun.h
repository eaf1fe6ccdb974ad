#pragma once

// A shared log through framing, the dispatch thread and every converter the receiver runs for its
// blocks: for the converter benchmarks and for the program that scripts/bench/peers.py times.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>

#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/SbfConverter.h"

namespace sbfbench {

// The 13-min base log, relative to the shared data folder.
extern const char* const kBaseLog;

// Once per process: a configuration store loaded from a small fixture, the converters' stand-ins
// for the application (notification cache, module, system centre, positioning engines).
void loadConfig();

// The log mapped read-only, as a byte range: nothing is copied or zero-filled before framing.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const std::uint8_t* data() const { return _data; }
    std::size_t size() const { return _size; }

  private:
    const std::uint8_t* _data = nullptr;
    std::size_t _size = 0;
};

// The receiver's converters, in its order, at warning level.
struct LogConverters {
    LogConverters();
    std::vector<std::unique_ptr<SbfConverter>> all;

    void subscribe(const std::shared_ptr<zek::NotificationCenter>& centre);
    void unsubscribe(const std::shared_ptr<zek::NotificationCenter>& centre);
    // One of them alone, by its place in `all`.
    void subscribeOnly(std::size_t index, const std::shared_ptr<zek::NotificationCenter>& centre);
    void unsubscribeOnly(std::size_t index, const std::shared_ptr<zek::NotificationCenter>& centre);

  private:
    static void quietLoggers();
};

// A log's blocks handed to the dispatch thread pass after pass, without framing, with whatever
// observes `centre` behind it; receiver messages posted are counted. A program that counts heap
// allocations reads its counter around dispatch().
class DispatchPasses {
  public:
    explicit DispatchPasses(const std::string& path);
    ~DispatchPasses();
    DispatchPasses(const DispatchPasses&) = delete;
    DispatchPasses& operator=(const DispatchPasses&) = delete;

    // Queues the log's blocks as fresh notifications, as the reader hands them over.
    void refill();
    // The queued blocks through the dispatch; the receiver messages posted meanwhile.
    std::uint64_t dispatch();

    std::size_t blocks() const { return _blocks.size(); }
    // Distinct block times of the log.
    std::uint64_t epochs() const { return _epochs; }

    const std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();

  private:
    struct Posted {
        std::uint64_t count = 0;
        void on(const Poco::AutoPtr<ZekMsgNotification>&) { ++count; }
    };
    std::vector<std::vector<std::uint8_t>> _blocks;
    std::uint64_t _epochs = 0;
    const std::shared_ptr<zek::NotificationCenter> _zek = std::make_shared<zek::NotificationCenter>();
    Posted _posted;
    const std::shared_ptr<SbfBlockQueue> _queue = std::make_shared<SbfBlockQueue>();
    SBFtoZEKConverter _dispatch{centre, _queue};
};

// A log read from memory through framing, the dispatch thread and every converter the receiver
// runs; each pass is timed from the first byte to the last block converted.
class LogRun {
  public:
    explicit LogRun(const std::string& path);
    ~LogRun();
    LogRun(const LogRun&) = delete;
    LogRun& operator=(const LogRun&) = delete;

    // CPU seconds of the whole process for one pass.
    double pass();

  private:
    struct Recorder {
        std::ofstream out;
        void on(const Poco::AutoPtr<ZekMsgNotification>& n);
    };

    const MappedFile bytes;
    const std::shared_ptr<zek::NotificationCenter> zek = std::make_shared<zek::NotificationCenter>();
    Recorder recorder;
    bool recording = false;
};

}  // namespace sbfbench
