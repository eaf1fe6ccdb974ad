// Decoders of the per-channel satellite indices (SI) and the GLONASS slot numbers (NN).
#pragma once

#include <vector>

#include <boost/signals2/signal.hpp>

#include "BasicMessage/BasicMessage.h"

class SatelliteIndicesBasicMessage : public BasicMessage {
  public:
    SatelliteIndicesBasicMessage();
    ~SatelliteIndicesBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    // Fired at the end of every setValue, after the base class has taken the body. Slots run
    // inside that call, and the list is a local of setValue, so a slot that needs it later must
    // copy it.
    boost::signals2::signal<void(const std::vector<int>&)> m_signal;
};

class GlonassNumberBasicMessage : public BasicMessage {
  public:
    GlonassNumberBasicMessage();
    ~GlonassNumberBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    // Fired like the signal of SatelliteIndicesBasicMessage, with the same limited lifetime of the
    // list.
    boost::signals2::signal<void(const std::vector<int>&)> m_signal;
};
