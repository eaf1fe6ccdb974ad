#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include "nmeaSubsystem/ReceiverSolution.h"
#include "notification/NmeaMsgNotification.h"
#include "notification/NotificationCenter.h"
#include "util/StretchedLine.h"

class NotificationCacheSubsystem;

namespace Poco {
class Logger;
}

// Takes the checked sentences off the queue, types them, rewrites GGA, RMC, VTG and GLL with the
// receiver's own solution, stamps them with the time of the last ZDA, joins them with the earlier
// sentences of their kind in the epoch, and posts them on the NMEA centre, followed by the epoch
// marker after the sentence that closes an output epoch.
class NmeaNotificationPublisher : public Poco::Runnable {
  public:
    // A joined text never grows beyond this; a longer join posts the sentence alone.
    static constexpr std::size_t kMaxJoined = 8192;

    // Without a cache, the application's is used; without a source, the process-wide one.
    NmeaNotificationPublisher(std::shared_ptr<zek::NotificationCenter> centre,
                              std::shared_ptr<Poco::NotificationQueue> queue,
                              NotificationCacheSubsystem* cache = nullptr,
                              std::shared_ptr<ReceiverSolutionIF> solution = nullptr);
    ~NmeaNotificationPublisher() override;

    void start();
    void stop();
    void run() override;

    // Handles one sentence as the loop does; the record is left with an empty text.
    void publish(NmeaMsgNotification& sentence);
    // Starts a new run: no epoch time and no remembered course.
    void resetEpoch();

    void modifyGGAMsg(NmeaNotification<6>* n);
    void modifyRMCmsg(NmeaNotification<4>* n);
    void modifyVTGmsg(NmeaNotification<9>* n);
    void modifyGLLmsg(NmeaNotification<5>* n);

    // The TYPE of a sentence identifier; 0 when it is not published.
    static util::notification::TYPE typeOfSentence(const std::string& id);

    // How long a position sentence waits for its own epoch's solution.
    static constexpr std::chrono::milliseconds kEpochWait{2000};

  private:
    ReceiverSolutionIF& solution();
    // The solution of the epoch a sentence's time field names when the source has it, else the
    // newest.
    ReceiverSolutionIF& solutionAt(const std::string& timeField);

    std::shared_ptr<zek::NotificationCenter> _centre;
    std::shared_ptr<Poco::NotificationQueue> _queue;
    NotificationCacheSubsystem* _cache;
    std::shared_ptr<ReceiverSolutionIF> _solution;
    std::optional<EpochSolution> _pinned;
    std::unique_ptr<ReceiverSolutionIF> _pinnedView;
    Poco::Thread _thread;
    std::atomic<bool> _running{false};
    Poco::Logger& _logger;
    Poco::Logger& _sentenceLogger;
    // Lines the module's sentences may cause in every sentence or epoch (another talker, a kind
    // not published, GGA without a position until the first fix, fields that do not read): said
    // once a stretch, with the count once sentences without them have come for a minute.
    StretchedLine _otherTalker{"ERROR: Unknown NMEA msg", Poco::Message::PRIO_CRITICAL};
    StretchedLine _unknownId{"NmeaNotificationPublisher::run() !!!skipping!!!- Did not find ID",
                             Poco::Message::PRIO_CRITICAL};
    StretchedLine _badSeparation{"Invalid geoidal separation in original GGA", Poco::Message::PRIO_WARNING};
    StretchedLine _noPosition{"Invalid coordinates", Poco::Message::PRIO_WARNING};
    StretchedLine _badCourse{"Failed to parse COG from field value", Poco::Message::PRIO_WARNING};
    float _trueCourse;
    Poco::Timestamp _epoch{0};
    // Whether the current epoch's marker went out; a kind that the module never sends would
    // otherwise keep every port from writing.
    bool _epochClosed = true;
    // A rewritten sentence's fields and text, kept from sentence to sentence with their room.
    std::vector<std::string> _fields;
    std::string _sentence;
};
