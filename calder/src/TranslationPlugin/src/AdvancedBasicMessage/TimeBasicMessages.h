// Decoders of the receiver's GPS-to-UTC parameters (UO), time of day (RT) and date (RD).
#pragma once

#include <vector>

#include <boost/date_time/gregorian/greg_date.hpp>
#include <boost/signals2/signal.hpp>

#include "BasicMessage/BasicMessage.h"

class UtcBasicMessage : public BasicMessage {
  public:
    UtcBasicMessage();
    ~UtcBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    // Carries wnt and dtls. The second is a number held in a char, so convert it to int before
    // printing.
    boost::signals2::signal<void(unsigned short, char)> m_signal;
};

class ReceiverTimeBasicMessage : public BasicMessage {
  public:
    ReceiverTimeBasicMessage();
    ~ReceiverTimeBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    // Emits the first four bytes of the body as one integer; shorter bodies emit nothing.
    boost::signals2::signal<void(const int&)> m_signal;
};

class ReceiverDateBasicMessage : public BasicMessage {
  public:
    ReceiverDateBasicMessage();
    ~ReceiverDateBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    // Receives only dates that the date library accepted. An exception of a standard type thrown
    // by a slot is swallowed in setValue, so the code that delivered the body never sees it.
    boost::signals2::signal<void(const boost::gregorian::date&)> m_signal;
};
