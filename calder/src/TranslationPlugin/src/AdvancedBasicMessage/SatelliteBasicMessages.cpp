/*
 * Passes the body's bytes on twice: to the base class as declared parameters, then to the signal's
 * subscribers as a list of integers.
 */
#include "AdvancedBasicMessage/SatelliteBasicMessages.h"

using basic_message_param_funcs::makeParameter;

SatelliteIndicesBasicMessage::SatelliteIndicesBasicMessage() {
    setName("rvs/SI");
    addParameter(makeParameter("usi", "[u1", true, -1));
    setChecksum(true);
}

void SatelliteIndicesBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    // Widens each byte to an int from 0 to 255; an empty body gives an empty list, which is still
    // emitted.
    const std::vector<int> list(body.begin(), body.end());
    m_signal(list);
}

GlonassNumberBasicMessage::GlonassNumberBasicMessage() {
    setName("rvs/NN");
    addParameter(makeParameter("number", "[u1", true, -1));
    setChecksum(true);
}

void GlonassNumberBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    const std::vector<int> list(body.begin(), body.end());
    m_signal(list);
}
