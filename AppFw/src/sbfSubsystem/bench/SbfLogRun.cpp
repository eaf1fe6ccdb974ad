#include "SbfLogRun.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <vector>

#include <Poco/Thread.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/KindObserver.h"
#include "platform/RootPath.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/CorrectionSink.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/SbfConverterList.h"
#include "util/TimeConversion.h"

namespace sbfbench {

const char* const kBaseLog = "sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf";

void loadConfig() {
    static bool done = [] {
        // In memory where the machine has a RAM folder: the fixture's folders and files, made,
        // written back and removed by every run, are the benchmark's own work, not the receiver's.
        std::string pattern = (::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp");
        pattern += "/convbenchXXXXXX";
        const char* dir = mkdtemp(pattern.data());
        platform::setRootDirForTesting(dir);
        // With the settings the receiver-status converter writes each second (shipped values): a
        // missing one would send it down an error path the receiver never takes.
        std::ofstream(std::string(dir) + "/TolkConfig.xml")
            << "<config><par><pos><elm>5</elm></pos><ant><rcv><dc>off</dc></rcv></ant>"
               "<dev><thermo><out>0</out></thermo></dev></par></config>";
        // The application's file too, as the receiver loads both before its first logger: every
        // logger's level is a setting of that file, read when the logger is made.
        std::ofstream(std::string(dir) + "/AppFwConfig.xml") << "<config><debug_config/></config>";
        const bool loaded = ConfigUtil::getInstance().ConfigInitialize("/AppFwConfig.xml") == 0 &&
                            ConfigUtil::getInstance().TolkInitialize("/TolkConfig.xml") == 0;
        // The fixture goes when the program ends, before the store (made above, so destroyed
        // later) would write it back: every run used to leave its folder in /tmp.
        static std::string fixture;
        fixture = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(fixture, ignored);
        });
        // As the receiver does once started: without its logger the store writes every read to
        // its start-up log, which would be counted with the converters.
        ConfigUtil::getInstance().initLogger();
        // No application here: what its notification cache and the module would answer, rather
        // than a failed look-up (an exception) at every withdrawal and satellite-usage query.
        SbfConverter::setCacheInvalidator([](util::notification::TYPE) {});
        MosaicDataCache::getInstance().setCommandSender(
            [](const std::string& command, std::vector<std::string>& replies) {
                if (command != "gsu")
                    return 28;
                replies = {"gsu", "$R: gsu, none"};
                return 0;
            });
        // The application's system centre, which the event converter watches for re-read
        // settings; nothing is posted on it here.
        static const auto system = std::make_shared<zek::NotificationCenter>();
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, system);
        return loaded;
    }();
    (void)done;
}

MappedFile::MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            _data = static_cast<const std::uint8_t*>(p);
            _size = static_cast<std::size_t>(st.st_size);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (_data != nullptr)
        ::munmap(const_cast<std::uint8_t*>(_data), _size);
}

namespace {

// The receiver's positioning engines take the corrections that the module echoes; their decoding
// is not the converters' work, so the frames end here.
class NoEngines : public CorrectionSink {
  public:
    void decodeRtcm2(const unsigned char*, std::size_t) override {}
    void decodeRtcm3(const unsigned char*, std::size_t) override {}
};

NoEngines noEngines;

}  // namespace

LogConverters::LogConverters() : all(makeSbfConverterList()) {
    for (auto& c : all) {
        if (auto* dl = dynamic_cast<SbfConverterDL*>(c.get()))
            dl->setCorrectionSink(&noEngines);
        if (auto* corrections = dynamic_cast<SbfCorrectionsHandler*>(c.get()))
            corrections->setPositioningCorrection(&noEngines);
    }
}

void LogConverters::subscribe(const std::shared_ptr<zek::NotificationCenter>& centre) {
    for (auto& c : all)
        c->subscribe(centre);
    quietLoggers();
}

void LogConverters::subscribeOnly(std::size_t index, const std::shared_ptr<zek::NotificationCenter>& centre) {
    all.at(index)->subscribe(centre);
    quietLoggers();
}

void LogConverters::unsubscribeOnly(std::size_t index, const std::shared_ptr<zek::NotificationCenter>& centre) {
    all.at(index)->unsubscribe(centre);
}

void LogConverters::quietLoggers() {
    // Every converter's logger, the navigation ones named by their class among them.
    std::vector<std::string> names;
    Poco::Logger::names(names);
    for (const auto& name : names)
        if (name.rfind("Sbf", 0) == 0)
            DebugLogger::getInstance().getLogger(name).setLevel(4);
}

void LogConverters::unsubscribe(const std::shared_ptr<zek::NotificationCenter>& centre) {
    for (auto& c : all)
        c->unsubscribe(centre);
}

DispatchPasses::DispatchPasses(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::uint32_t lastTow = 0;
    for (const auto& piece : sbf::splitStream(bytes)) {
        if (!piece.isBlock)
            continue;
        const std::uint32_t tow = sbf::BlockView(piece.bytes).tow().value_or(0);
        _epochs += _blocks.empty() || tow != lastTow;
        lastTow = tow;
        _blocks.push_back(piece.bytes);
    }
    _zek->addObserver(KindObserver<Posted, ZekMsgNotification>(_posted, &Posted::on));
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, _zek);
}

DispatchPasses::~DispatchPasses() {
    _zek->removeObserver(KindObserver<Posted, ZekMsgNotification>(_posted, &Posted::on));
}

void DispatchPasses::refill() {
    for (const auto& b : _blocks)
        _queue->enqueueNotification(
            new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(b), Poco::Timestamp(0)));
}

std::uint64_t DispatchPasses::dispatch() {
    const std::uint64_t before = _posted.count;
    _dispatch.dispatchQueued();
    return _posted.count - before;
}

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The dispatch thread lets go of every queue entry once it is done with it, one that is not a
// block without a word: a marker queued behind a batch tells the framing side that the batches up
// to it are free again, so that it blocks until then rather than polling.
class PassProgress {
  public:
    void reached(std::uint64_t batches) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = batches;
        }
        _changed.notify_one();
    }
    void awaitAtLeast(std::uint64_t batches) {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _done >= batches; });
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::uint64_t _done = 0;
};

class PassMarker : public Poco::Notification {
  public:
    PassMarker(PassProgress& progress, std::uint64_t batches) : _progress(progress), _batches(batches) {}

  protected:
    ~PassMarker() override { _progress.reached(_batches); }

  private:
    PassProgress& _progress;
    std::uint64_t _batches;
};

}  // namespace

LogRun::LogRun(const std::string& path) : bytes(path) {
    loadConfig();
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, zek);
    // ZEK_PEER_OUT names a file that receives every posted message (kind, time, bytes), so
    // that two builds' outputs can be compared byte for byte.
    if (const char* record = std::getenv("ZEK_PEER_OUT")) {
        recorder.out.open(record, std::ios::binary);
        zek->addObserver(KindObserver<Recorder, ZekMsgNotification>(recorder, &Recorder::on));
        recording = true;
    }
}

LogRun::~LogRun() {
    if (recording)
        zek->removeObserver(KindObserver<Recorder, ZekMsgNotification>(recorder, &Recorder::on));
}

double LogRun::pass() {
    auto centre = std::make_shared<zek::NotificationCenter>();
    LogConverters converters;
    converters.subscribe(centre);
    const double start = processCpuSeconds();
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFtoZEKConverter dispatch(centre, queue);
    Poco::Thread thread("SBF_Converter");
    thread.start(dispatch);
    std::uint64_t blocks = 0;
    // As the receiver's reader keeps its block buffers and notifications and refills those
    // that the dispatch thread let go of, so do we, with a window of blocks in flight (the
    // module's pace keeps the receiver's queue short; here the window does). The blocks go
    // over in batches, as the receiver's intake hands over the blocks of one read.
    constexpr std::size_t kInFlight = 512;
    constexpr std::size_t kBatch = SbfBlockBatch::kHeldBlocks;
    constexpr std::uint64_t kBatches = kInFlight / kBatch;
    // A full window waits until half of it is free: one wake-up for many batches.
    constexpr std::uint64_t kMarkEvery = kBatches / 2;
    static_assert(kInFlight % kBatch == 0 && kMarkEvery > 0);
    std::vector<SbfNotification::Block> keptBlocks(kInFlight);
    std::vector<SbfNotification::Ptr> keptNotifications(kInFlight);
    std::vector<SbfBlockBatch::Ptr> keptBatches(kBatches);
    const auto waiting = std::make_shared<std::atomic<std::size_t>>(0);
    PassProgress progress;
    std::uint64_t handedOver = 0;
    SbfBlockBatch::Ptr held;
    const auto mark = [&] { queue->enqueueNotification(new PassMarker(progress, handedOver)); };
    const auto handOver = [&] {
        waiting->fetch_add(held->blocks.size(), std::memory_order_relaxed);
        queue->enqueueNotification(held.duplicate());
        held = nullptr;
        if (++handedOver % kMarkEvery == 0)
            mark();
    };
    // Past the marker, the dispatch thread holds none of them; the step is only a safeguard.
    const auto awaitFree = [](const Poco::RefCountedObject* o) {
        while (o != nullptr && o->referenceCount() != 1)
            Poco::Thread::sleep(1);
    };
    // Framed in place as the stream splitter does (a failed check moves on one byte); each
    // block's bytes are copied once, into the buffer that its notification then holds.
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = 0;
        if (sbf::checkBlock(bytes.data() + at, bytes.size() - at, &length) != sbf::BlockCheck::Ok) {
            ++at;
            continue;
        }
        const sbf::BlockView v(bytes.data() + at, length);
        const Poco::Timestamp stamp =
            TimeConversion::gpsToPocoTimestamp(v.wnc().value_or(0), v.tow().value_or(0));
        if (held.isNull()) {
            const std::uint64_t index = blocks / kBatch;
            if (index >= kBatches)
                progress.awaitAtLeast(index - kBatches + 1);
            SbfBlockBatch::Ptr& batch = keptBatches[index % kBatches];
            awaitFree(batch.get());
            if (batch.isNull()) {
                batch = new SbfBlockBatch(waiting);
                batch->blocks.reserve(kBatch);
            }
            held = batch;
        }
        const std::size_t slot = blocks % kInFlight;
        SbfNotification::Ptr& n = keptNotifications[slot];
        awaitFree(n.get());
        // A block without a class stays with its plain notification: let go of it, so that
        // its buffer is taken again rather than a new one.
        if (!n.isNull())
            n->block.reset();
        SbfNotification::Block& block = keptBlocks[slot];
        if (!block || block.use_count() != 1)
            block = std::make_shared<std::vector<std::uint8_t>>();
        // The dispatch thread is done with both; see its last reads before writing.
        std::atomic_thread_fence(std::memory_order_acquire);
        block->assign(bytes.data() + at, bytes.data() + at + length);
        if (n.isNull()) {
            n = new SbfNotification(block, stamp);
        } else {
            n->block = block;
            n->timestamp = stamp;
            n->flags = 0;
            n->satelliteFlags.clear();
            n->satelliteValues.clear();
            n->statusBytes = {};
        }
        held->blocks.push_back(n);
        if (held->blocks.size() == kBatch)
            handOver();
        at += length;
        ++blocks;
    }
    if (!held.isNull())
        handOver();
    if (handedOver % kMarkEvery != 0)
        mark();
    progress.awaitAtLeast(handedOver);
    dispatch.stop();
    thread.join();
    const double seconds = processCpuSeconds() - start;
    converters.unsubscribe(centre);
    return seconds;
}

void LogRun::Recorder::on(const Poco::AutoPtr<ZekMsgNotification>& n) {
    const std::string& m = n->getMessage();
    out << static_cast<int>(n->getType()) << ' ' << n->getTimestamp().epochMicroseconds() << ' ' << m.size()
        << '\n';
    out.write(m.data(), static_cast<std::streamsize>(m.size()));
    out << '\n';
}

}  // namespace sbfbench
