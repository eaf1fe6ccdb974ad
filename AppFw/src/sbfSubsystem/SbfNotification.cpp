#include "sbfSubsystem/SbfNotification.h"

#include <iterator>

SbfNotification::~SbfNotification() = default;

std::uint16_t SbfNotification::blockNumber() const {
    if (!block || block->size() < 6)
        return 0;
    return static_cast<std::uint16_t>(((*block)[4] | ((*block)[5] << 8)) & 0x1FFF);
}

std::uint16_t SbfNotification::blockLength() const {
    if (!block || block->size() < 8)
        return 0;
    return static_cast<std::uint16_t>((*block)[6] | ((*block)[7] << 8));
}

#define ZEK_SBF_CLASSES(X) \
    X(SbfNotificationDop) \
    X(SbfNotificationGALNav) \
    X(SbfNotificationGALAlm) \
    X(SbfNotificationGloNav) \
    X(SbfNotificationGloAlm) \
    X(SbfNotificationPvtCartesian) \
    X(SbfNotificationPvtGeodetic) \
    X(SbfNotificationChannelStatus) \
    X(SbfNotificationReceiverStatus) \
    X(SbfNotificationMeasEpoch) \
    X(SbfNotificationGALUtc) \
    X(SbfNotificationGloTime) \
    X(SbfNotificationBBSamples) \
    X(SbfNotificationBaseVectorCart) \
    X(SbfNotificationNTRIPClientStatus) \
    X(SbfNotificationBdsNav) \
    X(SbfNotificationQualityInd) \
    X(SbfNotificationInputLink) \
    X(SbfNotificationRFStatus) \
    X(SbfNotificationQZSNav) \
    X(SbfNotificationGISStatus) \
    X(SbfNotificationQZSAlm) \
    X(SbfNotificationBdsAlm) \
    X(SbfNotificationBdsIon) \
    X(SbfNotificationNTRIPServerStatus) \
    X(SbfNotificationGpsNav) \
    X(SbfNotificationGpsAlm) \
    X(SbfNotificationGpsIon) \
    X(SbfNotificationGpsUtc) \
    X(SbfNotificationGEONav) \
    X(SbfNotificationGEOAlm) \
    X(SbfNotificationPosCovCartesian) \
    X(SbfNotificationPosCovGeodetic) \
    X(SbfNotificationVelCovCartesian) \
    X(SbfNotificationVelCovGeodetic) \
    X(SbfNotificationGEONetworkTime) \
    X(SbfNotificationDiffCorrIn) \
    X(SbfNotificationEndOfMeas) \
    X(SbfNotificationExtEvent) \
    X(SbfNotificationAttEuler) \
    X(SbfNotificationAttCovEuler) \
    X(SbfNotificationBaseStation)

namespace {

template <typename N>
SbfNotification::Ptr make(SbfNotification& source) {
    return SbfNotification::Ptr(new N(source));
}

using Maker = SbfNotification::Ptr (*)(SbfNotification&);

#define ZEK_MAKER(N) &make<N>,
constexpr Maker kMakers[] = {ZEK_SBF_CLASSES(ZEK_MAKER)};
#undef ZEK_MAKER
static_assert(std::size(kMakers) == SbfNotificationPool::kClasses);

// Position of a block number's class in ZEK_SBF_CLASSES; -1 when it has none. Asked for every
// block, most of which (raw navigation bits) have none: one look-up rather than a search.
constexpr std::uint16_t kNumbers[] = {
#define ZEK_NUMBER(N) N::kBlockNumber,
    ZEK_SBF_CLASSES(ZEK_NUMBER)
#undef ZEK_NUMBER
};

constexpr std::array<std::int8_t, 8192> makeClassIndices() {
    std::array<std::int8_t, 8192> t{};
    for (auto& e : t)
        e = -1;
    for (std::size_t i = 0; i < std::size(kNumbers); ++i)
        t[kNumbers[i]] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto kClassIndices = makeClassIndices();

int classIndex(std::uint16_t number) {
    return number < kClassIndices.size() ? kClassIndices[number] : -1;
}

// What a typed notification takes from the plain one it replaces: the block, time and flags,
// and for ChannelStatus the annotations too (empty maps and zero status otherwise).
void takeOver(SbfNotification& typed, SbfNotification& source, bool annotated) {
    typed.block = std::move(source.block);
    typed.timestamp = source.timestamp;
    typed.flags = source.flags;
    if (annotated) {
        typed.satelliteFlags = std::move(source.satelliteFlags);
        typed.satelliteValues = std::move(source.satelliteValues);
        typed.statusBytes = source.statusBytes;
    } else {
        typed.satelliteFlags.clear();
        typed.satelliteValues.clear();
        typed.statusBytes = {};
    }
    source.satelliteFlags.clear();
    source.satelliteValues.clear();
}

}  // namespace

bool hasSbfNotificationClass(std::uint16_t number) {
    return classIndex(number) >= 0;
}

SbfNotification::Ptr retypeSbfNotification(std::uint16_t number, SbfNotification& source) {
    const int index = classIndex(number);
    if (index < 0)
        return {};
    auto flags = std::move(source.satelliteFlags);
    auto values = std::move(source.satelliteValues);
    auto status = source.statusBytes;
    SbfNotification::Ptr typed = kMakers[index](source);
    if (number == SbfNotificationChannelStatus::kBlockNumber) {
        typed->satelliteFlags = std::move(flags);
        typed->satelliteValues = std::move(values);
        typed->statusBytes = status;
    }
    return typed;
}

SbfNotification::Ptr SbfNotificationPool::retype(std::uint16_t number, SbfNotification& source) {
    const int index = classIndex(number);
    if (index < 0)
        return {};
    Slots& slots = _slots[static_cast<std::size_t>(index)];
    const bool annotated = number == SbfNotificationChannelStatus::kBlockNumber;
    for (auto& kept : slots.kept) {
        // Only the pool holds it: no receiver can see it change.
        if (!kept.isNull() && kept->referenceCount() == 1) {
            takeOver(*kept, source, annotated);
            return kept;
        }
    }
    // All still held by receivers: the oldest slot takes a new one and leaves the old to them.
    auto& slot = slots.kept[slots.next];
    slots.next = (slots.next + 1) % slots.kept.size();
    slot = retypeSbfNotification(number, source);
    return slot;
}

void SbfNotificationPool::settle(SbfNotification::Ptr& posted) {
    // Held by the caller and the pool only: nobody reads the block any more, so let it go now
    // rather than at the slot's next use (the reader takes its block buffers back sooner).
    if (!posted.isNull() && posted->referenceCount() == 2)
        posted->block.reset();
    posted = nullptr;
}
