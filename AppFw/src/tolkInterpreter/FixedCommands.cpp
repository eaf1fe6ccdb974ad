/*
 * Implements the verbs that answer a fixed text, the list command and the event command. The fixed
 * verbs set _body and succeed. list asks the print tree for names and puts them in _body or
 * _replyLines, depending on the tree's result. event builds a message from the location text and a
 * cached time of day, then queues it on the notification centre that the constructor fetches once.
 */
#include "tolkInterpreter/FixedCommands.h"

#include <chrono>
#include <cstdint>

#include <Poco/Timestamp.h>

#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/TolkPaths.h"
#include "util/TextUtils.h"
#include "util/TimeConversion.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace tolk::remote {

int copy_command::execute(TermFeedbackIF&) {
    _body = "={copy command response}";
    return 0;
}

int dscr_command::execute(TermFeedbackIF&) {
    _body = "={dscr command response}";
    return 0;
}

int install_command::execute(TermFeedbackIF&) {
    _body = "={install command response}";
    return 0;
}

int list_command::execute(TermFeedbackIF& term) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string path = _location;
    // "abc" becomes "/log/abc", and an empty location lists "/log/" itself.
    if (path.empty() || path.front() != '/') {
        path = "/log/" + path;
    }
    tolk::subCurTerm(path, "/par/", term);
    std::string answer;
    const int result = print::TPB_Top::getInstance().List(path.substr(1), term, answer, path);
    // kSeveralLines is a non-zero success that marks an answer of more than one line, so it must
    // not end up in _error.
    if (result != 0 && result != print::TolkPathBase::kSeveralLines) {
        _error = result;
        return _error;
    }
    // The tree may put "=" in front of its answer; it is dropped here for both reply forms.
    if (!answer.empty() && answer.front() == '=') {
        answer.erase(0, 1);
    }
    if (result == 0) {
        _body = answer;
    } else {
        _replyLines = vccommon::tokenize_path(answer, "\r\n");
    }
    return 0;
}

std::shared_ptr<zek::NotificationCenter> event_command::_zekNotifCenter;

namespace {

std::mutex g_eventMutex;
// Events within one second of a refresh carry the same time of day.
std::chrono::system_clock::time_point lastTimeOfDayRefresh = std::chrono::system_clock::now();
std::uint32_t cachedTimeOfDayMs = 0;

std::uint32_t eventTimeOfDay() {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    const auto now = std::chrono::system_clock::now();
    // Zero also stands for "not filled yet", so the first event always computes the time. At
    // exactly midnight this merely repeats the computation.
    if (now - lastTimeOfDayRefresh > std::chrono::nanoseconds(999999999) || cachedTimeOfDayMs == 0) {
        // Reduces milliseconds of the week to milliseconds of the day: 90000000 leaves 3600000,
        // one hour into the second day.
        cachedTimeOfDayMs = TimeConversion::GetTimeOfWeek() % 86400000u;
        lastTimeOfDayRefresh = now;
    }
    return cachedTimeOfDayMs;
}

}  // namespace

event_command::event_command(const result_t& r, const std::shared_ptr<session>& s) : base_command(r, s) {
    static std::once_flag fetched;
    std::call_once(fetched, [] { ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, _zekNotifCenter); });
}

int event_command::execute(TermFeedbackIF&) {
    TOLK::EventZekMsg message;
    message.time = eventTimeOfDay();
    message.text = _location;
    message.calcBodySize();
    message.generateZekMessage();
    // Without a centre the event is dropped, and the command still succeeds.
    if (_zekNotifCenter) {
        // The terminals that show it take their own locks: not delivered under the issuing port's.
        ConfigUtil::DeferredReinit::postAfterRelease(
            _zekNotifCenter, new ZekNotification<184>(message.zekMsg, Poco::Timestamp()));
    }
    return 0;
}

}  // namespace tolk::remote
