// Decoders of the almanac messages, one satellite a message: GA, NA, LA, BA, QA, IA and WA.
#pragma once

#include <memory>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "AdvancedMessageTemplates/almanac_data.h"
#include "BasicMessage/BasicMessage.h"

// The common part: a name, the declared fields, the two accepted lengths (L and L + 1 with the
// checksum) and the filling of one record.
class AlmanacBasicMessageBase : public BasicMessage {
  public:
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    boost::signals2::signal<void(std::shared_ptr<almanac_data::Almanac>&)> m_signal;

  protected:
    AlmanacBasicMessageBase(const char* name, std::size_t length,
                            std::initializer_list<std::pair<const char*, const char*>> fields);
    virtual std::shared_ptr<almanac_data::Almanac> decode(const std::vector<std::uint8_t>& body) const = 0;

  private:
    std::size_t m_length;
};

#define ZEK_ALMANAC_DECODER(Class)                                                             \
    class Class : public AlmanacBasicMessageBase {                                             \
      public:                                                                                  \
        Class();                                                                               \
        ~Class() override = default;                                                           \
                                                                                               \
      protected:                                                                               \
        std::shared_ptr<almanac_data::Almanac> decode(const std::vector<std::uint8_t>& body) const override; \
    };
ZEK_ALMANAC_DECODER(GpsAlmanacBasicMessage)
ZEK_ALMANAC_DECODER(GlonassAlmanacBasicMessage)
ZEK_ALMANAC_DECODER(GalileoAlmanacBasicMessage)
ZEK_ALMANAC_DECODER(BeiDouAlmanacBasicMessage)
ZEK_ALMANAC_DECODER(QzssAlmanacBasicMessage)
ZEK_ALMANAC_DECODER(IrnssAlmanacBasicMessage)
ZEK_ALMANAC_DECODER(WaasAlmanacBasicMessage)
#undef ZEK_ALMANAC_DECODER
