#pragma once

#include <string>
#include <utility>

#include "notification/MsgNotification.h"

// Correction frames as posted on the CMR, RTCM 2 and RTCM 3 centres. One class per kind so that
// an observer can register for a single kind of correction.
template <class Kind>
class CorrectionNotification : public MsgNotification {
  public:
    CorrectionNotification(util::notification::TYPE type, std::string frame, Poco::Timestamp timestamp)
        : MsgNotification(type, std::move(frame), timestamp) {}

  protected:
    ~CorrectionNotification() override = default;
};

namespace CMR {
class Notification : public CorrectionNotification<Notification> {
  public:
    using CorrectionNotification::CorrectionNotification;
};
}  // namespace CMR

namespace RTCMv2 {
class Notification : public CorrectionNotification<Notification> {
  public:
    using CorrectionNotification::CorrectionNotification;
};
}  // namespace RTCMv2

namespace RTCMv3 {
class Notification : public CorrectionNotification<Notification> {
  public:
    using CorrectionNotification::CorrectionNotification;
};
}  // namespace RTCMv3
