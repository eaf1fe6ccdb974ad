#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

// "TX": what the reference station says of itself in the corrections the module receives: the
// antenna of RTCM 3 message 1033 and the free text of 4091, each with the time it last came, the
// port letter and the station. Published after every DiffCorrIn and every PVTCartesian block.
class SbfConverterTX : public SbfConverter {
  public:
    SbfConverterTX();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertDiffCorrInBlock(const sbf::BlockView& block);
    void publishZekMessage();

    // The wall clock that dates the texts; tests fix it.
    void setClock(std::function<Poco::Timestamp()> clock) { _clock = std::move(clock); }

    const TOLK::TXZekMsg& message() const { return _txMsg; }

  private:
    void constructTheTextStringInRTCM3(const unsigned char* frame, std::size_t size);
    // Appends one text's group "{MM/DD,hh:mm:ss,text,kind,port,station}" to out.
    void appendGroup(std::string& out, const Poco::Timestamp& time, const std::string& text, char kind,
                     char port) const;

    Poco::Logger& _logger;
    TOLK::RcvTimeZekMsg _rtMsg;
    std::uint8_t _textCount = 1;
    char _port1033 = 'n';
    char _port4091 = 'M';
    std::uint16_t _station = 0;
    std::string _textRtcm1033;
    std::mutex _mutex1033;
    std::chrono::steady_clock::time_point _noPortLogged{};
    bool _noPortReported = false;
    std::string _textRtcm4091;
    std::mutex _mutex4091;
    // Copies of the texts taken under their locks, kept so that their room serves every message.
    std::string _copy1033;
    std::string _copy4091;
    Poco::Timestamp _time1033{0};
    Poco::Timestamp _time4091{0};
    TOLK::TXZekMsg _txMsg;
    std::function<Poco::Timestamp()> _clock = [] { return Poco::Timestamp(); };
};
