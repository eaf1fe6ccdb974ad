/*
 * Keeps the satellite slots of one system, derives the viewing geometry of each satellite from the
 * receiver position and turns it into antenna corrections per band. Memory comes first:
 * SystemData::memAlloc creates the slots and then the bands, which share the slots' channel array.
 * In each epoch initializeEpoch rebuilds the list of visible slots, and the later steps walk that
 * list instead of all slots. The corrections use elevation and line of sight, so geometry has to
 * be current before they are computed.
 */
#include "ztk/main/ztk/measurements/collections/SystemData.h"

#include <cmath>
#include <cstring>

namespace mm {

// Slot number 0 marks a free slot, so the first zero entry wins; -1 means that all slots are taken
// or none are allocated.
int SatellitesMapper::findEmptySlot() const {
    for (int i = 0; i < size; ++i) {
        if (slotNumbers[i] == 0) {
            return i;
        }
    }
    return -1;
}

int SatellitesCollection::memAlloc(int n) {
    memFree();
    // 0xFF stands for "no slot" in the reverse map. It is written even when n is 0, so slotOf()
    // then answers -1 for every number.
    std::memset(map.numberSlots, 0xFF, sizeof map.numberSlots);
    if (n <= 0) {
        return 0;
    }
    visible.allocate(n);
    channel = new int[n]();
    satellites = new Satellite[n];
    map.slotNumbers = new uint8_t[n]();
    map.size = n;
    capacity = n;
    memory = 4 * n + 4 * n + 248 * n + n + 64;
    return memory;
}

void SatellitesCollection::memFree() {
    visible.release();
    delete[] channel;
    delete[] satellites;
    delete[] map.slotNumbers;
    channel = nullptr;
    satellites = nullptr;
    map.slotNumbers = nullptr;
    map.size = 0;
    capacity = 0;
    memory = 0;
}

void SatellitesCollection::assign(int slot, int number) {
    map.slotNumbers[slot] = static_cast<uint8_t>(number);
    // A number outside 1 to 64 still occupies the slot but gets no reverse entry, so slotOf()
    // can't find it.
    if (number >= 1 && number <= SatellitesMapper::RANGE) {
        map.numberSlots[number - 1] = static_cast<uint8_t>(slot);
    }
    satellites[slot].number = static_cast<int16_t>(number);
}

void SatellitesCollection::release(int slot) {
    const int number = map.slotNumbers[slot];
    // The reverse entry is erased only if it still points here. If number 5 was assigned to slot 2
    // and later to slot 7, releasing slot 2 must leave the entry for slot 7 alone.
    if (number >= 1 && number <= SatellitesMapper::RANGE && map.numberSlots[number - 1] == slot) {
        map.numberSlots[number - 1] = 0xFF;
    }
    map.slotNumbers[slot] = 0;
    channel[slot] = 0;
    satellites[slot].clear();
}

void computeGeometry(Satellite& s, ReceiverData const& r) {
    // The vector runs from the satellite to the receiver, which is why the elevation and azimuth
    // terms below are negated.
    s.lineOfSight = r.position - s.position;
    s.range = std::sqrt(s.lineOfSight * s.lineOfSight);
    // Leaving before the division keeps a non-finite range out of the direction, and the angles
    // and mappings get fixed finite values instead.
    if (!std::isfinite(s.range)) {
        s.status |= Satellite::GEOMETRY_INVALID;
        s.sinElevation = s.elevation = 0.05;
        s.azimuth = s.troposphere = s.wetMapping = s.dryMapping = 0.0;
        return;
    }
    s.lineOfSight /= s.range;
    s.sinElevation = -(s.lineOfSight * r.up);
    // Low satellites are held at a sine of 0.05, about 2.9 degrees. The negated comparison also
    // catches NaN. A receiver position within a millimetre of the origin gets no floor.
    if (std::sqrt(r.position * r.position) > 0.001 && !(s.sinElevation >= 0.05)) {
        s.sinElevation = 0.05;
    }
    s.elevation = std::asin(s.sinElevation);
    // East over north gives an azimuth clockwise from north in the range -pi to pi; a satellite
    // due east gets pi/2.
    s.azimuth = std::atan2(-(s.lineOfSight * r.east), -(s.lineOfSight * r.north));
    const mmtp::TroposphereDelayModel& model = *r.troposphereModel;
    s.troposphere = model(s.sinElevation);
    s.wetMapping = model.wetMappingFunction(s.sinElevation);
    s.dryMapping = model.dryMappingFunction(s.sinElevation);
}

void SatellitesCollection::computeGeometry(ReceiverData const& r) {
    for (int k = 0; k < visible.count; ++k) {
        mm::computeGeometry(satellites[visible.data[k]], r);
    }
}

void SatellitesCollection::initializeEpoch(ReceiverData const& r, bool applyMask) {
    visible.clear();
    for (int i = 0; i < capacity; ++i) {
        Satellite& s = satellites[i];
        // This test comes before the position test, so a slot marked invalid keeps its satellite
        // and is not released.
        if (s.status & Satellite::GEOMETRY_INVALID) {
            continue;
        }
        if (!(s.status & Satellite::POSITION_SET)) {
            release(i);
            continue;
        }
        mm::computeGeometry(s, r);
        // Since the sine is normally floored at 0.05, a mask at or below 0.05 drops no satellite.
        if (applyMask && s.sinElevation < sinElevationMask) {
            s.status &= ~Satellite::IN_VIEW;
            continue;
        }
        s.status |= Satellite::IN_VIEW;
        visible.push(i);
        if (s.epochs > 1) {
            s.status |= Satellite::TRACKED;
        }
    }
}

int SystemData::memAlloc(types::System s, int n, rtkppp_utils::EnumSet<types::Frequency::Type, unsigned int> f,
                         types::MeasurementType t) {
    // A second call does nothing while frequencies are set; memFree() clears them and so permits a
    // new allocation.
    if (n == 0 || !f.any() || frequencies.any()) {
        return 0;
    }
    system = s;
    memory = satellites.memAlloc(n);
    frequencies = f;
    const double lambda0 = types::nominalWaveLength(s, 0);
    for (int b = 0; b < 3; ++b) {
        const bool civil = f.test(types::Frequency::of(b, types::CIVIL));
        const bool prot = f.test(types::Frequency::of(b, types::PROTECTED));
        if (!civil && !prot) {
            continue;
        }
        FrequencyBandData* band = new FrequencyBandData;
        bands[b] = band;
        const int bytes = band->memAlloc(n, t, civil, prot);
        const double lambda = types::nominalWaveLength(s, b);
        const double step = types::channelStep(s, b);
        band->waveLength = WaveLength{lambda, step, satellites.channel};
        // The first-order ionosphere grows with the square of the wavelength: a band with 1.25
        // times the wavelength of band 0 gets the factor 1.5625.
        band->ionoScale = WaveLength{(lambda / lambda0) * (lambda / lambda0), step, satellites.channel};
        memory += 144 + bytes;
    }
    return memory;
}

void SystemData::memFree() {
    system = types::NO_SYSTEM;
    satellites.memFree();
    for (FrequencyBandData*& b : bands) {
        delete b;
        b = nullptr;
    }
    frequencies.clear();
    memory = 0;
}

void SystemData::setBandConfig(BandConfig c) {
    if (c == bandConfig) {
        return;
    }
    bandConfig = c;
    // Sets one carrier for all satellites of a band, so the channel step becomes zero. 1176.45 MHz
    // gives about 0.2548 m.
    auto carrier = [&](int band, double hz) {
        if (bands[band]) {
            bands[band]->waveLength.value = types::SPEED_OF_LIGHT / hz;
            bands[band]->waveLength.step = 0.0;
        }
    };
    auto nominal = [&]() {
        for (int b = 0; b < 3; ++b) {
            if (bands[b]) {
                bands[b]->waveLength.value = types::nominalWaveLength(system, b);
                bands[b]->waveLength.step = types::channelStep(system, b);
            }
        }
    };
    const bool modern = c == MODERN_BDS_GAL || c == GPS_L5_MODERN_BDS_GAL;
    const bool gpsL5 = c == GPS_L5 || c == GPS_L5_MODERN_BDS_GAL;
    switch (system) {
        case types::GPS:
            if (c == NOMINAL) {
                nominal();
            } else if (gpsL5) {
                carrier(1, 1176.45e6);
            }
            break;
        case types::GLONASS:
            if (c == NOMINAL || c == GPS_L5) {
                nominal();
            }
            break;
        case types::BEIDOU:
        case types::GALILEO:
            if (modern) {
                // Only BeiDou moves band 0 to 1575.42 MHz; Galileo keeps the value its band 0
                // already has.
                if (system == types::BEIDOU) {
                    carrier(0, 1575.42e6);
                }
                carrier(1, 1176.45e6);
                carrier(2, 1207.14e6);
            } else {
                nominal();
            }
            break;
        default:
            break;
    }
}

void SystemData::updateGeometry(ReceiverData const& r) {
    satellites.computeGeometry(r);
    updatePhaseCenterCorrection(r);
}

void SystemData::updatePhaseCenterCorrection(ReceiverData const& r) {
    if (system < 0 || system >= types::SYSTEM_COUNT) {
        return;
    }
    const int n = satellites.capacity;
    for (int b = 0; b < 3; ++b) {
        FrequencyBandData* band = bands[b];
        if (!band) {
            continue;
        }
        // Slots outside the visible list end up with a zero correction, not the value of an
        // earlier epoch.
        std::fill(band->phaseCorrection, band->phaseCorrection + n, 0.0);
        std::fill(band->codeCorrection, band->codeCorrection + n, 0.0);
        const Vect3d phaseOffset(r.phaseOffset[system][b]);
        const Vect3d codeOffset(r.codeOffset[system][b]);
        for (int k = 0; k < satellites.visible.count; ++k) {
            const int f = satellites.visible.data[k];
            const Satellite& s = satellites.satellites[f];
            // The builders subtract this sum from the measurement. The line of sight points away
            // from the satellite, so an offset of 0.1 m straight towards the satellite contributes
            // -0.1 m: the higher antenna measures a shorter range.
            band->phaseCorrection[f] =
                s.antennaCorrection[b] + r.phaseCenterVariation[system][b](s.elevation) + phaseOffset * s.lineOfSight;
            band->codeCorrection[f] = s.antennaCorrection[b] + r.codePhaseCenterVariation[system][b](s.elevation) +
                                      codeOffset * s.lineOfSight;
        }
    }
}

}  // namespace mm
