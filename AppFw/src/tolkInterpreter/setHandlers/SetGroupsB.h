#pragma once

#include <string>

#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/TolkType.h"

// Group handlers of the rover, correction and radio side of the parameter tree, and the one place
// that registers them.
namespace tolk::remote::set {

// Registers every group below with set; the program calls it once at start.
void registerSetHandlersB();

std::string SetParRover(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParWaas(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParRtcm(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParRtcm3(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParRtk(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParSpc(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParLband(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
// "vps" and "vpsdec" share one table.
std::string SetParVeripos(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
// Any path below /par/sleep: an empty value sleeps at once, a time specification until its next time.
std::string SetParSleep(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);

// Puts every port's input mode (each "imode" key at any depth below par.dev) back to "cmd" and
// asks every subsystem to re-read its settings.
void enumConnectionsCmd();
// The depth-first worker below one dotted key.
void enumConnectionsCmd(const std::string& key);

}  // namespace tolk::remote::set
