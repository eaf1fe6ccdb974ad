#pragma once

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/TolkType.h"

namespace tolk {

// A message path with its four option slots: interval (s), phase (s), count, flags.
using raw_message_t = std::pair<std::string, std::array<type, 4>>;
using subscription_t = TermFeedbackIF::subscription_t;

// Appends the message items of an em, dm or out parameter list to out; 0 or an error number.
int decode_emdm_paths(const std::vector<type>& params, std::vector<raw_message_t>& out);
int handleParamOpts(type::option_t opt, std::vector<raw_message_t>& out);
int handleMsgOpts(type::option_t opt, const std::string& prefix, const type& defaults,
                  std::vector<raw_message_t>& out);
// The elements of a path after each "/": /msg/nmea/GGA gives msg, nmea, GGA.
std::vector<std::string> get_messages_from_path(const std::string& path);

}  // namespace tolk

namespace tolk::utils {

using msgs_result_t = std::variant<zek::tolk::tolk_er_codes, std::vector<subscription_t>>;

msgs_result_t getMsgsFromRawMsgs(const std::vector<raw_message_t>& items);
msgs_result_t getMsgsFromRawMsg(const raw_message_t& item);
msgs_result_t getMsgsFromMsgSet(const std::string& set, const raw_message_t& item);
std::optional<std::string> getMsgSetNameFromRawMsg(const raw_message_t& item);
std::string getMsgSetsConfigPath(const std::string& set);
std::string getMsgSetsConfigPathForLoggers(const std::string& set);
std::optional<std::string> getMsgConfigPath(const subscription_t& msg, const std::string& set);
int getMsgOptionsFromCfg(subscription_t& msg, const std::string& set);
int getMsgOptionsFromRawMsg(const raw_message_t& item, subscription_t& msg);
bool isValidInterval(int milliseconds);
int validateOptions(subscription_t& msg);

}  // namespace tolk::utils
