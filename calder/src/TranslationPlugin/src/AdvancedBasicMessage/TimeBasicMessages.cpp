/*
 * Declares the fields of the three time messages and, after the base class has taken a body, reads
 * the few values subscribers need straight from its bytes and emits them. A body of unsuitable
 * length still reaches the base class but emits nothing.
 */
#include "AdvancedBasicMessage/TimeBasicMessages.h"

#include <exception>

#include <boost/date_time/gregorian/gregorian.hpp>

#include "AdvancedBasicMessage/ByteReader.h"

using basic_message_param_funcs::makeParameter;

UtcBasicMessage::UtcBasicMessage() {
    setName("rvs/UO");
    // The order mirrors the byte layout, which the fixed offsets in setValue depend on.
    for (const auto& [n, t] : {std::pair{"a0", "f8"}, {"a1", "f4"}, {"tot", "u4"}, {"wnt", "u2"}, {"dtls", "i1"},
                               {"dn", "u1"}, {"wnlsf", "u2"}, {"dtlsf", "i1"}, {"cs", "u1"}}) {
        addParameter(makeParameter(n, t, false, -1));
    }
}

void UtcBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    // The fields add up to 24 bytes, or 23 without cs. The first three take 8 + 4 + 4 = 16, so wnt
    // starts at byte 16 and dtls is byte 18.
    if (body.size() != 23 && body.size() != 24) return;
    m_signal(advanced_message::u16(&body[16]), static_cast<char>(body[18]));
}

ReceiverTimeBasicMessage::ReceiverTimeBasicMessage() {
    setName("rvs/RT");
    addParameter(makeParameter("tod", "u4", false, -1));
}

void ReceiverTimeBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    // A body without its four time bytes is not a time.
    if (body.size() < 4) return;
    const int tod = static_cast<int>(advanced_message::u32(&body[0]));
    m_signal(tod);
}

ReceiverDateBasicMessage::ReceiverDateBasicMessage() {
    setName("rvs/RD");
    for (const auto& [n, t] : {std::pair{"year", "u2"}, {"month", "u1"}, {"day", "u1"}, {"base", "u1"}}) {
        addParameter(makeParameter(n, t, false, -1));
    }
}

void ReceiverDateBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    // Year (two bytes), month and day are enough; the base byte may be missing.
    if (body.size() < 4) return;
    try {
        // The constructor throws for a date such as 30 February, so no signal is fired for it.
        const boost::gregorian::date date(advanced_message::u16(&body[0]), body[2], body[3]);
        m_signal(date);
    } catch (const std::exception&) {
        // An impossible date (or a handler's failure) is dropped.
    }
}
