// Fuzz target: radio answers with field names through the Satel UHF and frequency-hopping
// parsers, both Alinco parsers and the receiver link's modem reply parser (line by line). The
// first byte picks the field. Nothing may throw, crash or read past its input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ModemParser.h"
#include "ModemParserAlinco.h"
#include "ModemParserAlincoXE9030EP.h"
#include "ModemParserSatel489.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const fields[] = {"Manufacturer", "Model",  "brate",  "protocol", "callsign", "threshold",
                                         "txdelay",      "power",  "tx1",    "tx2",      "rx1",      "rx2",
                                         "repeater",     "channel", "fhbase", ""};
    if (size == 0) {
        return 0;
    }
    const std::string field = fields[data[0] % (sizeof fields / sizeof fields[0])];
    const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
    static ModemParserSatel489 satel;
    static ModemParserAlinco alinco;
    static ModemParserAlincoXE9030EP ep;
    satel.parseAnswerUHF(answer, field)->getResponse();
    satel.parseAnswerFH(answer, field)->getResponse();
    alinco.parseAnswer(answer, field)->getResponse();
    ep.parseAnswer(answer, field)->getResponse();
    ModemParser modem;
    std::size_t emitted = 0;
    modem.m_modemSignal.connect([&](ReceiverResponse::Response r) { emitted += r.data.size(); });
    modem.m_terminalSignal.connect([&](ReceiverResponse::Response r) { emitted += r.data.size(); });
    std::istringstream in(answer);
    while (in.peek() != std::char_traits<char>::eof()) {
        modem.parseAnswer(in);
    }
    return 0;
}
