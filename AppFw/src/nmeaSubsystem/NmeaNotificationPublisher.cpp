/*
 * Takes sentences from the queue on its own thread, turns each into the notification class of its
 * kind, stamps it with the current epoch and posts it to the notification centre. A ZDA sentence
 * sets the epoch, so the sentences after it carry its time until the next one. An empty
 * notification of type 27 marks the end of an epoch and is posted after its sentences. The epoch
 * state has no lock, since publish() runs on this thread.
 */
#include "nmeaSubsystem/NmeaNotificationPublisher.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "notification/OutputBurst.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "util/EpochUtil.h"

using util::notification::TYPE;

namespace {

// Counts the sentences taken from the queue over the whole run of the program.
std::uint32_t g_sentenceCounter = 0;

struct SentenceKind {
    std::string_view id;
    std::uint32_t type;
};

// The number is both the TYPE value and the template argument of the notification class, and must
// stay within 1 to 47. 27 has no entry because it is the end-of-epoch marker, not a sentence.
constexpr SentenceKind kSentences[] = {
    {"AAM", 28}, {"ALM", 25}, {"AVR", 14}, {"APA", 29}, {"APB", 30}, {"BOD", 31}, {"BWC", 32}, {"BWR", 33},
    {"DBT", 34}, {"DPT", 35}, {"DTM", 2},  {"GBS", 17}, {"GFA", 21}, {"GGA", 6},  {"GGK", 19}, {"GGQ", 20},
    {"GLL", 5},  {"GMP", 23}, {"GNS", 7},  {"GRS", 36}, {"GSA", 15}, {"GST", 16}, {"GSV", 18}, {"HDM", 37},
    {"HDT", 10}, {"HRP", 13}, {"HSC", 38}, {"LLK", 22}, {"LLQ", 8},  {"MTW", 39}, {"RBD", 40}, {"RBP", 41},
    {"RBV", 42}, {"RMB", 43}, {"RMC", 4},  {"ROT", 12}, {"SNC", 24}, {"TFM", 3},  {"THS", 11}, {"TXT", 26},
    {"VTG", 9},  {"WCV", 44}, {"WPL", 45}, {"XTE", 46}, {"XTR", 47}, {"ZDA", 1},
};

using Retype = Poco::AutoPtr<NmeaMsgNotification> (*)(NmeaMsgNotification&);

// The class needs its number at compile time, while the kind is known only at run time; the table
// of these functions bridges the two.
template <std::uint32_t N>
Poco::AutoPtr<NmeaMsgNotification> retype(NmeaMsgNotification& untyped) {
    return new NmeaNotification<N>(untyped);
}

template <std::size_t... I>
constexpr std::array<Retype, sizeof...(I)> makeRetypers(std::index_sequence<I...>) {
    // Index 0 holds type 1, so type t is found at t - 1: GGA, type 6, at index 5.
    return {&retype<static_cast<std::uint32_t>(I + 1)>...};
}

// One typed notification class per NMEA TYPE 1 to 47.
constexpr auto kRetypers = makeRetypers(std::make_index_sequence<47>{});

// GSV, ALM and TXT come in numbered parts ("$--GSV,<parts>,<part>,..."): an epoch that they end
// ends with the last part, else every port would write the epoch once per part.
bool awaitsFurtherParts(TYPE type, const std::string& text) {
    using namespace util::notification;
    if (type != NMEA_GSV && type != NMEA_ALM && type != NMEA_TXT)
        return false;
    const auto start = text.rfind('$');  // the newest part of a joined text
    const auto first = text.find(',', start);
    if (start == std::string::npos || first == std::string::npos)
        return false;
    char* end = nullptr;
    // "$GPGSV,3,1,..." gives 3 parts and part 1, so more are awaited; with part 3 the answer is
    // false.
    const long parts = std::strtol(text.c_str() + first + 1, &end, 10);
    // A part count that can't be read is treated as complete, so that a malformed sentence does
    // not hold the epoch open.
    if (end == text.c_str() + first + 1 || *end != ',')
        return false;
    const char* partText = end + 1;
    const long part = std::strtol(partText, &end, 10);
    return end != partText && part >= 1 && part < parts;
}

}  // namespace

NmeaNotificationPublisher::NmeaNotificationPublisher(std::shared_ptr<zek::NotificationCenter> centre,
                                                     std::shared_ptr<Poco::NotificationQueue> queue,
                                                     NotificationCacheSubsystem* cache,
                                                     std::shared_ptr<ReceiverSolutionIF> solution)
    : _centre(std::move(centre)),
      _queue(std::move(queue)),
      _cache(cache),
      _solution(std::move(solution)),
      _thread("NmeaNotificationPublisher"),
      _logger(DebugLogger::getInstance().getLogger("NmeaNotificationPublisher")),
      _sentenceLogger(DebugLogger::getInstance().getLogger("NmeaMsgNotification")),
      _trueCourse(std::numeric_limits<float>::quiet_NaN()) {}

NmeaNotificationPublisher::~NmeaNotificationPublisher() {
    stop();
}

TYPE NmeaNotificationPublisher::typeOfSentence(const std::string& id) {
    for (const auto& k : kSentences)
        if (k.id == id)
            return static_cast<TYPE>(k.type);
    return util::notification::NO_TYPE;
}

// Looked up on first use when none was given to the constructor.
ReceiverSolutionIF& NmeaNotificationPublisher::solution() {
    if (!_solution)
        _solution = receiverSolution();
    return *_solution;
}

void NmeaNotificationPublisher::start() {
    if (_thread.isRunning())
        return;
    _running = true;
    _thread.setName("NmeaNotificationPublisher");
    _thread.start(*this);
}

void NmeaNotificationPublisher::stop() {
    if (!_thread.isRunning())
        return;
    // The flag is cleared before the wake-up, so the null that the wait then returns ends the
    // loop. Sentences still queued are not published.
    _running = false;
    _queue->wakeUpAll();
    _thread.join();
}

void NmeaNotificationPublisher::resetEpoch() {
    _epoch = Poco::Timestamp(0);
    // Counts as closed so that the first ZDA does not post an end marker for an epoch that never
    // began.
    _epochClosed = true;
    _trueCourse = std::numeric_limits<float>::quiet_NaN();
}

void NmeaNotificationPublisher::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    resetEpoch();
    // A cache given to the constructor is kept. If none is found the thread still publishes, only
    // without joining.
    if (!_cache) {
        try {
            _cache = &Poco::Util::Application::instance().getSubsystem<NotificationCacheSubsystem>();
        } catch (const Poco::Exception& e) {
            _logger.error("NmeaNotificationPublisher: no notification cache, sentences are not joined: " +
                          e.displayText());
        }
    }
    while (_running) {
        // The AutoPtr takes over the reference that the queue hands out.
        Poco::AutoPtr<Poco::Notification> next(_queue->waitDequeueNotification());
        if (next.isNull()) {
            if (_running)
                _logger.critical("NmeaNotificationPublisher::run() - received NULL POINTER!!!!!!!!!!!!!!!");
            continue;
        }
        auto* sentence = dynamic_cast<NmeaMsgNotification*>(next.get());
        if (!sentence) {
            _logger.critical(
                "NmeaNotificationPublisher::run() - COULD NOT CAST POINTER TO NmeaMsgNotification !!!!");
            continue;
        }
        // Bad input or a failing observer costs one sentence, never the thread.
        try {
            publish(*sentence);
        } catch (const Poco::Exception& e) {
            _logger.error("NmeaNotificationPublisher::run() - sentence dropped: " + e.displayText());
        } catch (const std::exception& e) {
            _logger.error(std::string("NmeaNotificationPublisher::run() - sentence dropped: ") + e.what());
        }
    }
}

// Carries one sentence through naming, typing, epoch stamping, joining and posting. The order
// matters: a ZDA must move the epoch before the stamp is set, and the stamp must be set before the
// cache is searched.
void NmeaNotificationPublisher::publish(NmeaMsgNotification& sentence) {
    // The ports' writers wake once for an epoch's sentences, written at its marker.
    notification::OutputBurst burst;
    // The sentence before is done: a line it did not say is absent.
    _otherTalker.epochDone(_sentenceLogger);
    for (StretchedLine* line : {&_unknownId, &_badSeparation, &_noPosition, &_badCourse})
        line->epochDone(_logger);
    bool otherTalker = false;
    const std::string id = sentence.getSentenceId(&otherTalker);
    // No return here: the id is empty in this case, so the lookup below finds no type and the
    // sentence is skipped there.
    if (otherTalker)
        _otherTalker.occurs(_sentenceLogger, [&] {
            return fmt::format("ERROR: Unknown NMEA msg: {}", sentence.getMessage());
        });
    if (_logger.debug())
        _logger.debug("NmeaNotificationPublisher::run()  sID: " + id);
    ++g_sentenceCounter;
    if (_logger.trace())
        _logger.trace(fmt::format("NMEA message #{}: sID = {}", g_sentenceCounter, id));

    const TYPE type = typeOfSentence(id);
    if (type == util::notification::NO_TYPE) {
        _unknownId.occurs(_logger, [&] {
            return "NmeaNotificationPublisher::run() !!!skipping!!!- Did not find ID: " + id;
        });
        return;
    }
    if (_logger.trace())
        _logger.trace("NmeaNotificationPublisher::run() - Post " + id);

    // NO_TYPE has already returned, so the type comes from kSentences and the index stays within
    // the table.
    Poco::AutoPtr<NmeaMsgNotification> n = kRetypers[type - 1](sentence);
    switch (type) {
        // The casts are unchecked, so each template number must match the number of its case in
        // kSentences.
        case util::notification::NMEA_GGA:
            modifyGGAMsg(static_cast<NmeaNotification<6>*>(n.get()));
            break;
        case util::notification::NMEA_GLL:
            modifyGLLmsg(static_cast<NmeaNotification<5>*>(n.get()));
            break;
        case util::notification::NMEA_RMC:
            modifyRMCmsg(static_cast<NmeaNotification<4>*>(n.get()));
            break;
        case util::notification::NMEA_VTG:
            modifyVTGmsg(static_cast<NmeaNotification<9>*>(n.get()));
            break;
        case util::notification::NMEA_ZDA: {
            const Poco::Timestamp next = n->getTimestampFromMessage();
            // A repeated ZDA with the same time leaves the epoch as it is, also when it is already
            // closed. The late marker must go out before _epoch changes, as it carries the old
            // time.
            if (next != _epoch) {
                // The closing kind of the last epoch never came: close it late rather than never.
                if (!_epochClosed && _epoch.epochMicroseconds() != 0)
                    _centre->postNotification(new NmeaNotification<27>(std::string(), _epoch));
                _epoch = next;
                _epochClosed = false;
            }
            break;
        }
        default:
            break;
    }
    // All sentences of an epoch need the same stamp, because the cache lookup goes by type and
    // stamp.
    n->setTimestamp(_epoch);

    // Join with the earlier sentences of this kind in the epoch. Without a ZDA every sentence
    // carries the zero stamp and would join for ever, so nothing is joined then.
    if (_cache && _epoch.epochMicroseconds() != 0) {
        // The stamp is compared again so that text from another epoch is not put in front. If the
        // joined text would exceed kMaxJoined, the sentence goes out alone.
        Poco::AutoPtr<MsgNotification> cached = _cache->getNotification(type, _epoch.epochMicroseconds());
        if (!cached.isNull() && cached->getTimestamp() == _epoch &&
            cached->getMessage().size() + n->getMessage().size() <= kMaxJoined)
            n->setText(cached->getMessage() + n->getMessage());
    }

    // The new AutoPtr shares ownership, so n can still be used after the post.
    _centre->postNotification(Poco::AutoPtr<Poco::Notification>(n));
    // The joined text is tested, and its last part decides. With parts 1 to 3 of a GSV as the
    // closing kind, only the third posts the marker; if it never comes, the next ZDA with a new
    // time does.
    if (EpochUtil::getInstance().isEndOfEpochMessage(Poco::AutoPtr<MsgNotification>(n)) &&
        !awaitsFurtherParts(type, n->getMessage())) {
        _centre->postNotification(new NmeaNotification<27>(std::string(), _epoch));
        // Keeps the next ZDA from posting a second marker for this epoch.
        _epochClosed = true;
    }
}
