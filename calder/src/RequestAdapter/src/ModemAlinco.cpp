/*
 * Ties the shared modem::alinco steps to a modem driven by fixed command texts. Each method passes
 * on the link, the texts to send, a handler for an unexpected reply and its own log location; the
 * order of the steps lies in those shared functions.
 */
#include "ModemAlinco.h"

#include "AlincoSteps.h"
#include "constants.h"

namespace cst = zek::calder::constants;

namespace {
// The same text is used to enter and to leave the command settings, so a change here affects both
// directions.
constexpr const char* modeSwitch = "++++";
std::string literal(const char* text) { return std::string(text) + cst::EOC_STRING; }
}  // namespace

ModemAlinco::ModemAlinco() : m_parser(std::make_unique<ModemParserAlinco>()) {}

ModemAlinco::~ModemAlinco() = default;

void ModemAlinco::flushPort(std::unique_ptr<RadioManager>& link) { modem::flushPort(link, ZEK_LOG_LOC); }

std::shared_ptr<ReceiverResponse> ModemAlinco::radioInfo(std::unique_ptr<RadioManager>& link,
                                                         const std::string& command, const std::string& name) {
    return modem::alinco::radioInfo(*m_parser, link, command, name, ZEK_LOG_LOC);
}

bool ModemAlinco::conSettings(std::unique_ptr<RadioManager>& link) {
    return modem::alinco::conSettings(
        link, [](RadioManager&) { return literal(modeSwitch); },
        [](const std::string& reply) {
            zek::log::warn(ZEK_LOG_LOC, "Failed correct set cmd={} for ALINCO after daisy chain resp={}", modeSwitch,
                           reply);
        },
        ZEK_LOG_LOC);
}

bool ModemAlinco::disconSettings(std::unique_ptr<RadioManager>& link) {
    return modem::alinco::disconSettings(
        link, [](RadioManager&) { return literal(modeSwitch); },
        [](const std::string& reply) {
            zek::log::warn(ZEK_LOG_LOC, "Failed correct set cmd={} for ALINCO resp={}", modeSwitch, reply);
        },
        ZEK_LOG_LOC);
}

bool ModemAlinco::reset(std::unique_ptr<RadioManager>& link) {
    // conSettings is handed over as a callback, not called here. It captures link by reference and
    // so must not be kept beyond this call.
    return modem::alinco::reset(
        link, [](RadioManager&) { return literal("LINK RST"); }, [&] { return conSettings(link); }, ZEK_LOG_LOC);
}
