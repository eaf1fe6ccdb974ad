#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "ephemeris/BdsEph.h"
#include "ephemeris/GlnEph.h"
#include "ephemeris/KeplerEph.h"
#include "ephemeris/SvEphManager.h"

class SbfNotification;

// The module's navigation blocks (GPSNav, GLONav, GALNav, BDSNav) as ephemeris records. Each gives
// the satellite number, or nothing (record untouched) for another block, a satellite outside the
// system's range or a block too short for the fields read.
std::optional<std::uint8_t> convert(SbfNotification const* notification, GpsEphData& out);
std::optional<std::uint8_t> convert(SbfNotification const* notification, GlnEphData& out);
std::optional<std::uint8_t> convert(SbfNotification const* notification, GalEphData& out);
std::optional<std::uint8_t> convert(SbfNotification const* notification, BdsEphData& out);

// Converts a block into a zeroed record of type T and puts it into `store` under `mutex`; a block
// of another type does nothing. True when a record was put.
template <class T>
bool putSbfEph(SbfNotification const* notification, SvEphClient& store, std::mutex& mutex) {
    T record{};
    const std::optional<std::uint8_t> sv = convert(notification, record);
    if (!sv)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    store.put(*sv, record);
    return true;
}

// Every navigation block of the four kinds into `store`, without a lock (the shared store).
bool putSbfEphAny(SbfNotification const* notification, SvEphClient& store);
