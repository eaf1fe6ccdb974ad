/*
 * Ties the shared modem::alinco steps to a modem whose commands come from the link's radioData
 * table instead of fixed texts. The methods differ mainly in the table entry they pass, and
 * tableCommand turns that entry into a function the steps can call.
 */
#include "ModemAlincoXE9030EP.h"

#include "AlincoSteps.h"
#include "constants.h"

namespace cst = zek::calder::constants;

namespace {
// As RadioManager::writeToModem builds it: the table's set text for the model, and the line end.
modem::alinco::Command tableCommand(radio::EAlincoXe9030epCmds id) {
    // The text is built when the step runs, from the link given then, so radioData must be set by
    // that time. id is captured by value because the function outlives this call.
    return [id](RadioManager& link) { return link.radioData->generateCmd(id, radio::set) + cst::EOC_STRING; };
}
}  // namespace

ModemAlincoXE9030EP::ModemAlincoXE9030EP() : m_parser(std::make_unique<ModemParserAlincoXE9030EP>()) {}

ModemAlincoXE9030EP::~ModemAlincoXE9030EP() = default;

void ModemAlincoXE9030EP::flushPort(std::unique_ptr<RadioManager>& link) { modem::flushPort(link, ZEK_LOG_LOC); }

std::shared_ptr<ReceiverResponse> ModemAlincoXE9030EP::radioInfo(std::unique_ptr<RadioManager>& link,
                                                                 const std::string& command,
                                                                 const std::string& name) {
    return modem::alinco::radioInfo(*m_parser, link, command, name, ZEK_LOG_LOC);
}

bool ModemAlincoXE9030EP::conSettings(std::unique_ptr<RadioManager>& link) {
    return modem::alinco::conSettings(
        link, tableCommand(radio::xe9030epCmdMode),
        [](const std::string& reply) {
            zek::log::warn(ZEK_LOG_LOC, "Failed ser config mode for ALINCO after daisy chain resp={}", reply);
        },
        ZEK_LOG_LOC);
}

// Uses its own data mode entry, not the one conSettings sends, so the two directions can be
// changed separately.
bool ModemAlincoXE9030EP::disconSettings(std::unique_ptr<RadioManager>& link) {
    return modem::alinco::disconSettings(
        link, tableCommand(radio::xe9030epDataMode),
        [](const std::string& reply) {
            zek::log::warn(ZEK_LOG_LOC, "Failed correct switch modem to data mode, modem resp={}", reply);
        },
        ZEK_LOG_LOC);
}

bool ModemAlincoXE9030EP::reset(std::unique_ptr<RadioManager>& link) {
    // The callback lets the reset steps set the connection up again through conSettings, with its
    // result passed back to them.
    return modem::alinco::reset(link, tableCommand(radio::xe9030epReset), [&] { return conSettings(link); },
                                ZEK_LOG_LOC);
}
