// Built-in fields that calder answers itself: the flash sizes, the default antenna and the
// administrator password field (always empty).
#pragma once

#include "TBasicObject.h"

#define ZEK_CONSTANT_FIELD(Class)                                                                                   \
    class Class : public TBasicObject {                                                                             \
      public:                                                                                                       \
        Class();                                                                                                    \
        ~Class() override = default;                                                                                \
        std::vector<std::string> getTOLKString(ECommandType, const std::string&, const std::string&,              \
                                               const std::string&, std::string&, std::string&, std::string,         \
                                               const std::string&, const std::string&) override {                  \
            return {};                                                                                              \
        }                                                                                                           \
        bool isCacheValid() override { return true; }                                                               \
        using TBasicObject::getRapidJsonValue;                                                                      \
        void getRapidJsonValue(TDocument& doc, TValue& value) override;                                             \
    };
ZEK_CONSTANT_FIELD(AdminPassword)
ZEK_CONSTANT_FIELD(DefaultAntenna)
ZEK_CONSTANT_FIELD(FlashMemoryTotalBytes)
ZEK_CONSTANT_FIELD(FlashMemoryAvailBytes)
#undef ZEK_CONSTANT_FIELD
