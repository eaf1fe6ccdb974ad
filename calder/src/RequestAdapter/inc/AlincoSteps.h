// The exchanges both Alinco drivers make, in the same order with the same bytes; the drivers
// differ in where their commands come from, in their warnings and in their parser.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ModemLink.h"
#include "ReceiverResponse.h"
#include "logger/log.h"

namespace modem::alinco {

constexpr int commandModeAttempts = 20;
// A silent radio must not hold the radio worker, and every request queued behind it, for twenty
// reply time-outs: the switch gives up after this many unanswered attempts, and in any case once
// this many reply time-outs have passed.
constexpr int commandModeSilences = 3;
constexpr int commandModeTimeouts = 4;
constexpr std::chrono::seconds resetSettleTime{3};

// A command text with its line end, for the current link.
using Command = std::function<std::string(RadioManager&)>;

template <class Parser>
std::shared_ptr<ReceiverResponse> radioInfo(Parser& parser, std::unique_ptr<RadioManager>& link,
                                            const std::string& command, const std::string& name,
                                            const zek::log::log_location_t& where) {
    std::string field;
    if (!link || !modem::lastField(name, field)) {
        zek::log::error(where, !link ? "Bad connection to modem" : "No field in the name of a radio setting");
        return parser.handleError("");
    }
    // Silence within the reply time-out is the radio's failure, not an empty value.
    const std::string reply = link->connection->writeModemWithResponse(command);
    if (reply.empty()) {
        zek::log::warn(where, "No answer of the radio for {}", field);
        return nullptr;
    }
    return parser.parseAnswer(reply, field);
}

// Up to 20 attempts at "@00", a warning per unconfirmed one; false when none is confirmed.
template <class Warn>
bool conSettings(std::unique_ptr<RadioManager>& link, const Command& commandMode, Warn warn,
                 const zek::log::log_location_t& where) {
    if (!link) {
        zek::log::error(where, "Bad connection with radio modem");
        return false;
    }
    modem::flushPort(link, where);
    const auto deadline = std::chrono::steady_clock::now() + commandModeTimeouts * link->connection->timeout;
    int silences = 0;
    for (int attempt = 0; attempt < commandModeAttempts; ++attempt) {
        if (silences >= commandModeSilences || (attempt > 0 && std::chrono::steady_clock::now() >= deadline)) {
            zek::log::error(where, "ALINCO did not enter config mode: {} attempts, {} unanswered", attempt, silences);
            return false;
        }
        modem::flushPort(link, where);
        const std::string reply = link->connection->writeModemWithResponse(commandMode(*link));
        if (reply.find("@00") != std::string::npos) {
            zek::log::info(where, "ALINCO was switch to config mode");
            return true;
        }
        if (reply.empty()) ++silences;
        warn(reply);
    }
    // A radio that never confirmed command mode takes no settings: the caller must hear so.
    zek::log::error(where, "ALINCO did not answer in {} attempts to enter config mode", commandModeAttempts);
    return false;
}

template <class Warn>
bool disconSettings(std::unique_ptr<RadioManager>& link, const Command& dataMode, Warn warn,
                    const zek::log::log_location_t& where) {
    if (!link) {
        zek::log::error(where, "Bad connection with radio modem");
        return false;
    }
    modem::flushPort(link, where);
    const std::string reply = link->connection->writeModemWithResponse(dataMode(*link));
    if (reply.find("@02") == std::string::npos) {
        warn(reply);
    }
    return true;
}

inline bool reset(std::unique_ptr<RadioManager>& link, const Command& restart, const std::function<bool()>& reconnect,
                  const zek::log::log_location_t& where) {
    if (!link) {
        zek::log::error(where, "Bad connection with radio modem");
        return false;
    }
    link->connection->writeModemWithResponse(restart(*link));
    modem::pause(resetSettleTime);
    return reconnect();
}

}  // namespace modem::alinco
