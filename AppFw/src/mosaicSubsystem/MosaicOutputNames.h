#pragma once

#include <optional>
#include <string>

#include "notification/NotificationType.h"

// The module's own names for its correction outputs. The module keeps one output interval per
// group (the *IntervalMsg classes: "RTCM1003|4" serves 1003 and 1004, "MSM1" every MSM1 message)
// and switches messages on and off per connection by name (the *OutputMsg classes). CMR uses its
// interval names for both.
namespace Mosaic {

class CmrIntervalMsg {
  public:
    enum Type : int { CMR0, CMR1, CMR2, CMR3 };
    static constexpr int kCount = 4;
    static std::optional<Type> toType(util::notification::TYPE type);
    static std::string toString(Type value);
};

class Rtcm2IntervalMsg {
  public:
    enum Type : int { RTCM1, RTCM3, RTCM9, RTCM16, RTCM17, RTCM22, RTCM23_24, RTCM31, RTCM32 };
    static constexpr int kCount = 9;
    static std::optional<Type> toType(util::notification::TYPE type);
    static std::string toString(Type value);
};

// The observation messages, whose interval the module takes in whole seconds.
class Rtcm2IntervalObsMsg {
  public:
    enum Type : int { RTCM18_19, RTCM20_21 };
    static constexpr int kCount = 2;
    static std::optional<Type> toType(util::notification::TYPE type);
    static std::string toString(Type value);
};

class Rtcm2OutputMsg {
  public:
    enum Type : int {
        RTCM1,
        RTCM3,
        RTCM9,
        RTCM16,
        RTCM17,
        RTCM18_19,
        RTCM20_21,
        RTCM22,
        RTCM23_24,
        RTCM31,
        RTCM32
    };
    static constexpr int kCount = 11;
    static std::optional<Type> toType(util::notification::TYPE type);
    static std::string toString(Type value);
};

class Rtcm3IntervalMsg {
  public:
    enum Type : int {
        RTCM1001_2,
        RTCM1003_4,
        RTCM1005_6,
        RTCM1007_8,
        RTCM1009_10,
        RTCM1011_12,
        RTCM1013,
        RTCM1019,
        RTCM1020,
        RTCM1029,
        RTCM1033,
        RTCM1042,
        RTCM1044,
        RTCM1045,
        RTCM1046,
        RTCM1230,
        MSM1,
        MSM2,
        MSM3,
        MSM4,
        MSM5,
        MSM6,
        MSM7
    };
    static constexpr int kCount = 23;
    static std::optional<Type> toType(util::notification::TYPE type);
    static std::string toString(Type value);
};

// One value per RTCM 3 message the module can send, in ascending message order (71 values);
// the name is "RTCM" and the message number.
class Rtcm3OutputMsg {
  public:
    enum Type : int {};
    static constexpr int kCount = 71;
    static std::optional<Type> toType(util::notification::TYPE type);
    static std::string toString(Type value);
    // The RTCM 3 message number of a value; 0 outside the enumeration.
    static int messageNumber(Type value);
};

}  // namespace Mosaic
