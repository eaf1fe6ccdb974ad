// The steps both Alinco answer parsers take; they differ in their model text and in how they
// read a channel.
#pragma once

#include <memory>
#include <string>

#include "ReceiverResponse.h"
#include "logger/log.h"

namespace alinco_answers {

// Trailing white space removed; "@01" an error, no "@00" a value, else an accepted setting.
enum class Kind { error, value, accepted };
Kind classify(const std::string& trimmed);

std::shared_ptr<ReceiverResponse>& value(std::shared_ptr<ReceiverResponse>& record, const std::string& data,
                                         const char* model, const zek::log::log_location_t& where);
std::shared_ptr<ReceiverResponse>& accepted(std::shared_ptr<ReceiverResponse>& record, const std::string& answer,
                                            const char* model, const zek::log::log_location_t& where);
std::shared_ptr<ReceiverResponse>& error(std::shared_ptr<ReceiverResponse>& record, const std::string& answer,
                                         const char* model, const zek::log::log_location_t& where);
// "Velcor" and the model text for the two fixed fields, else empty with false.
bool fixedField(const std::string& field, const char* modelText, std::string& out);

}  // namespace alinco_answers
