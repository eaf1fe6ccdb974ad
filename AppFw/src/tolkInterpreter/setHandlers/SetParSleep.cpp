#include <exception>

#include "jobProgrammingSubsystem/JobTimes.h"
#include "tolkInterpreter/setHandlers/SetGroupsB.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"
#include "util/TimeConversion.h"

namespace tolk::remote::set {

std::string SetParSleep(const std::string& /*rest*/, TermFeedbackIF& /*term*/, tolk::type value, int& error) {
    // A boolean or a list has no text: the value type's kind error answers the command.
    const std::string text = value.str_val();
    if (text.empty()) {
        setOwners().sleep();
        return {};
    }
    TimeSpecification spec;
    GpsTimePoint now;
    try {
        spec.initialize(text);
        now = GpsTimePoint(std::chrono::seconds(static_cast<std::int64_t>(setOwners().clockNow()) +
                                                TimeConversion::_leap_S.load()));
    } catch (const std::exception&) {
        error = 7;
        return {};
    }
    // A digit no clock shows ("70s") is thrown from here and answered as any failed command.
    setOwners().sleepUntil(spec.getNextTimePoint(now).time_since_epoch().count());
    return {};
}

}  // namespace tolk::remote::set
