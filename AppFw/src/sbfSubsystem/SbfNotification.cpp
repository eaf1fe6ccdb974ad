#include "sbfSubsystem/SbfNotification.h"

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

namespace {

template <typename N>
SbfNotification::Ptr make(SbfNotification& source) {
    return SbfNotification::Ptr(new N(source));
}

using Maker = SbfNotification::Ptr (*)(SbfNotification&);

Maker makerFor(std::uint16_t number) {
    switch (number) {
#define ZEK_CASE(N)       \
    case N::kBlockNumber: \
        return &make<N>;
        ZEK_CASE(SbfNotificationDop)
        ZEK_CASE(SbfNotificationGALNav)
        ZEK_CASE(SbfNotificationGALAlm)
        ZEK_CASE(SbfNotificationGloNav)
        ZEK_CASE(SbfNotificationGloAlm)
        ZEK_CASE(SbfNotificationPvtCartesian)
        ZEK_CASE(SbfNotificationPvtGeodetic)
        ZEK_CASE(SbfNotificationChannelStatus)
        ZEK_CASE(SbfNotificationReceiverStatus)
        ZEK_CASE(SbfNotificationMeasEpoch)
        ZEK_CASE(SbfNotificationGALUtc)
        ZEK_CASE(SbfNotificationGloTime)
        ZEK_CASE(SbfNotificationBBSamples)
        ZEK_CASE(SbfNotificationBaseVectorCart)
        ZEK_CASE(SbfNotificationNTRIPClientStatus)
        ZEK_CASE(SbfNotificationBdsNav)
        ZEK_CASE(SbfNotificationQualityInd)
        ZEK_CASE(SbfNotificationInputLink)
        ZEK_CASE(SbfNotificationRFStatus)
        ZEK_CASE(SbfNotificationQZSNav)
        ZEK_CASE(SbfNotificationGISStatus)
        ZEK_CASE(SbfNotificationQZSAlm)
        ZEK_CASE(SbfNotificationBdsAlm)
        ZEK_CASE(SbfNotificationBdsIon)
        ZEK_CASE(SbfNotificationNTRIPServerStatus)
        ZEK_CASE(SbfNotificationGpsNav)
        ZEK_CASE(SbfNotificationGpsAlm)
        ZEK_CASE(SbfNotificationGpsIon)
        ZEK_CASE(SbfNotificationGpsUtc)
        ZEK_CASE(SbfNotificationGEONav)
        ZEK_CASE(SbfNotificationGEOAlm)
        ZEK_CASE(SbfNotificationPosCovCartesian)
        ZEK_CASE(SbfNotificationPosCovGeodetic)
        ZEK_CASE(SbfNotificationVelCovCartesian)
        ZEK_CASE(SbfNotificationVelCovGeodetic)
        ZEK_CASE(SbfNotificationGEONetworkTime)
        ZEK_CASE(SbfNotificationDiffCorrIn)
        ZEK_CASE(SbfNotificationEndOfMeas)
        ZEK_CASE(SbfNotificationExtEvent)
        ZEK_CASE(SbfNotificationAttEuler)
        ZEK_CASE(SbfNotificationAttCovEuler)
        ZEK_CASE(SbfNotificationBaseStation)
#undef ZEK_CASE
        default:
            return nullptr;
    }
}

}  // namespace

bool hasSbfNotificationClass(std::uint16_t number) {
    return makerFor(number) != nullptr;
}

SbfNotification::Ptr retypeSbfNotification(std::uint16_t number, SbfNotification& source) {
    Maker maker = makerFor(number);
    if (maker == nullptr)
        return {};
    auto flags = std::move(source.satelliteFlags);
    auto values = std::move(source.satelliteValues);
    auto status = source.statusBytes;
    SbfNotification::Ptr typed = maker(source);
    if (number == SbfNotificationChannelStatus::kBlockNumber) {
        typed->satelliteFlags = std::move(flags);
        typed->satelliteValues = std::move(values);
        typed->statusBytes = status;
    }
    return typed;
}
