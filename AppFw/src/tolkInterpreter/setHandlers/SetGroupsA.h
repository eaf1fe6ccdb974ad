#pragma once

#include <string>

#include "notification/MsgType.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/TolkType.h"

// Group handlers of the parameter tree that set hands a path to, and the one place that
// registers them.
namespace tolk::remote::set {

// Registers every group below with set; the program calls it once at start.
void registerSetHandlersA();

std::string SetParAntRcvInp(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParAjm(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParBase(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParButton(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParCmd(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParCmr(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParImu(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParLpm(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParNmea(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetCurFile(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParLog(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParLock(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParPos(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParRaw(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParPower(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParPwr(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParRcv(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParReset(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetDate(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParDevEventAIn(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParDevEventBIn(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParNet(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParWlan(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParBt(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParComC(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetAppBle(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetParRef(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);

// Removes, on every terminal, each subscription of the family's messages.
void unsubscribeAllClientsFromMessages(eMsgType family);
// Ends a base's low-power mode before the module becomes a rover; par.lpm reads off after it.
void LpmNoLongerBase();

// Removes one signal from the module's tracked-signal list (read with "gnt").
int RemoveSignal(const std::string& name);

// Whether the log path may reach the logging engine: empty, or relative and made of plain
// elements, '%' only as a date conversion.
bool isSafeLogPath(const std::string& path);

}  // namespace tolk::remote::set
