// What the radio drivers share: the pauses between radio writes, raw writes without an answer,
// draining the link and the field of a name.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "logger/log.h"
#include "radio/RadioManager.h"

namespace modem {

// Sleeps the given time scaled by ZEK_RADIO_PAUSE_PERCENT (read once; 100 when unset), sleeping
// on after a signal for what remains.
void pause(std::chrono::milliseconds length);
// The bytes written to the link's descriptor in one write; no answer is read.
void writeRaw(RadioManager& link, const std::string& text);
// Drops the waiting input; without a link logs at the caller's location and does nothing.
void flushPort(std::unique_ptr<RadioManager>& link, const zek::log::log_location_t& where);
// The last "/" part of a field's name; false when the name has none.
bool lastField(const std::string& name, std::string& field);

}  // namespace modem
