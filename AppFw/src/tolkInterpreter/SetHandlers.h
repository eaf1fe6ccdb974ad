#pragma once

#include <functional>
#include <string>

#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/TolkType.h"

// What set hands a value to: the group handlers of the parameter tree, registered by their
// owners at start-up, and the generic writer that stores a value under its key.
namespace tolk::remote::set {

// rest of the path, terminal, value, error (0 on entry); returns the reply body.
using SetGroupHandler = std::function<std::string(const std::string&, TermFeedbackIF&, tolk::type, int&)>;

// Registers (or replaces) the handler of a group key such as "pos" or "dev/event/a/in". Call it
// before terminals run commands; set looks keys up as whole texts. Keys without a type rule let
// any value through, so a handler that hands a value to a program or a file path checks it first.
void registerSetGroupHandler(const std::string& key, SetGroupHandler handler);
// The handler of a whole group key; empty when none is registered.
SetGroupHandler findSetGroupHandler(const std::string& key);
// Paths whose value goes to the generic writer although their first node has a handler.
bool isSetSpecialPath(const std::string& path);

// Turns a clear secret into the form it is stored in (a salted hash); empty on failure.
using SecretHasher = std::function<std::string(const std::string&)>;
// The hasher of the keys that are stored hashed (the TCP login password). Without one such keys
// are refused rather than stored in clear.
void registerSecretHasher(SecretHasher hasher);
bool isHashedKey(const std::string& key);
// A port's data-transfer line is sent verbatim to the transfer server: only get and put write it.
bool isDataTransferKey(const std::string& key);

// A setting whose port the board then listens on, on its outer interfaces (the caster's port,
// forwarded to the module): the key names one.
bool isListenPortKey(const std::string& key);
// 0 when `value` may be such a port: a number of 1 to 65535 that none of the board's own programs
// listens on (platform/BoardPorts.h), or 0 when `offAllowed` (the forward switched off); the error
// of the refusal otherwise, which is said in the log once a stretch, naming `what`.
int listenPortError(const std::string& what, const tolk::type& value, bool offAllowed = false);

// The caster's port setting, as the other forwards name it when it holds their port.
extern const char* const kCasterPortSetting;
// 0 when `holder` is empty; otherwise error 5, said in the log once a stretch: `setting` asked
// for `port`, which `holder` already forwards.
int forwardTakenError(const std::string& setting, long long port, const std::string& holder);

// Stores an integer, real, boolean or text value under key and asks for a save: the setter's
// result, or -1 for a value of any other kind.
int storeScalar(const std::string& key, const tolk::type& value);

// The generic writer: stores value under key (a list element by element into the key's
// children) and asks the key's readers to re-read it. Error 3 no such key (or too few
// children), 49 read-only, 25 a kind it cannot store. A leaf whose definition names no kind takes
// only values of the kind it holds, unless the handler has checked the value itself (kindChecked).
// Always returns an empty body.
std::string SetParToXml(const std::string& key, tolk::type value, int& error, bool kindChecked = false);

// The terminal of the running set. Set and read only while the set lock is held; set clears it
// when its command ends, so it never names a port that has gone.
void SetTermFeedback(TermFeedbackIF* term);
TermFeedbackIF* GetTermFeedback();
// Rewrites the current-terminal part of path for the terminal of the running set.
void SubCurTerm(std::string& path);

}  // namespace tolk::remote::set
