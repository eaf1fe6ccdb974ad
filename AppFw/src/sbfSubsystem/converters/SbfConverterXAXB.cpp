#include "sbfSubsystem/converters/SbfConverterXAXB.h"

#include <cmath>
#include <sstream>

#include <Poco/NObserver.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

namespace {

constexpr std::size_t kExtEventSize = 28;  // revision 0 ends with RxClkBias

template <class Msg>
void fillEvent(Msg& msg, std::uint32_t tow, float offset, double bias) {
    double t = tow * 0.001 + static_cast<double>(offset);
    if (!sbf::isDnu(bias))
        t -= bias;
    const auto whole = static_cast<std::int32_t>(t);
    const double fraction = t - whole;
    msg.data.ms = static_cast<std::int32_t>(fraction * 1000.0);
    msg.data.ns = static_cast<std::int32_t>(fraction * 1e9);
    msg.data.tScale = 0;
    msg.generateZekMessage();
}

}  // namespace

std::atomic<bool> SbfConverterXAXB::enableEventAIn{false};
std::atomic<bool> SbfConverterXAXB::enableEventBIn{false};

SbfConverterXAXB::SbfConverterXAXB() : _logger(DebugLogger::getInstance().getLogger("SbfConverterXAXB")) {}

void SbfConverterXAXB::loadSwitches() {
    bool on = false;
    if (ConfigUtil::getInstance().getBool("par.dev.event.a.in", on) == 0)
        enableEventAIn = on;
    on = false;
    if (ConfigUtil::getInstance().getBool("par.dev.event.b.in", on) == 0)
        enableEventBIn = on;
}

void SbfConverterXAXB::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    loadSwitches();
    if (!_systemCenter && ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, _systemCenter) == 0 &&
        _systemCenter)
        _systemCenter->addObserver(Poco::NObserver<SbfConverterXAXB, SysReinitNotification>(
            *this, &SbfConverterXAXB::onReinit));
    subscribeNamed<SbfNotificationExtEvent, SbfConverterXAXB>("SbfConverterXAXB{SbfNotificationExtEvent}", sbfCenter,
                                                              _logger);
}

void SbfConverterXAXB::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    if (_systemCenter) {
        _systemCenter->removeObserver(
            Poco::NObserver<SbfConverterXAXB, SysReinitNotification>(*this, &SbfConverterXAXB::onReinit));
        _systemCenter.reset();
    }
    unsubscribeNamed<SbfNotificationExtEvent, SbfConverterXAXB>("SbfConverterXAXB{SbfNotificationExtEvent}",
                                                                sbfCenter, _logger);
}

// A set of either input's setting (or of everything) takes effect from the next event.
void SbfConverterXAXB::onReinit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    const std::string& key = notification->getKey();
    if (key.empty() || std::string("par.dev.event.a.in").rfind(key, 0) == 0 ||
        std::string("par.dev.event.b.in").rfind(key, 0) == 0)
        loadSwitches();
}

void SbfConverterXAXB::convertSbfBlock(const Poco::AutoPtr<SbfNotificationExtEvent>& notification) {
    if (!acceptBlock(*notification, 5924, _logger, "SbfConverterXAXB::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    if (b.size() < kExtEventSize) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterXAXB::convertSbfBlock - ExtEvent too short", [&] {
                               return fmt::format(
                                   "SbfConverterXAXB::convertSbfBlock - ExtEvent too short: {} bytes",
                                   b.size());
                           });
        return;
    }
    const std::uint32_t tow = *b.u4(8);
    const std::uint8_t source = *b.u1(14);
    const float offset = *b.f4(16);
    const double bias = *b.f8(20);
    if (_logger.trace())
        _logger.trace("SbfConverterXAXB::convertSbfBlock - ExtEvent received!");
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOW: " << tow * 0.001 << " s\nWNc: " << *b.u2(12) << " week\nSource: " << unsigned(source)
            << "\nPolarity: " << unsigned(*b.u1(15)) << "\nOffset: " << offset << "\nRxClkBias: " << bias << "\n";
        _logger.debug(out.str());
    }
    if (source != 1 && source != 2) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterXAXB , extEvent do not have correct Source data!");
    } else if (sbf::isDnu(tow)) {
        // Without a time of week the tag would be meaningless.
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_WARNING,
            "SbfConverterXAXB::convertSbfBlock - ExtEvent without time of week, no event message");
    } else {
        const bool a = source == 1;
        std::string* text = nullptr;
        unsigned char cs = 0;
        TOLK::ExtEvent* d = nullptr;
        if (a) {
            fillEvent(_xaMsg, tow, offset, bias);
            text = &_xaMsg.zekMsg;
            d = &_xaMsg.data;
        } else {
            fillEvent(_xbMsg, tow, offset, bias);
            text = &_xbMsg.zekMsg;
            d = &_xbMsg.data;
        }
        cs = d->cs;
        if (_logger.debug()) {
            std::ostringstream out;
            out << "TOLK " << (a ? "XA" : "XB") << "  ms: " << d->ms << "  ns: " << d->ns
                << "  tScale: " << unsigned(d->tScale) << "  cs: 0x" << std::hex << unsigned(cs);
            _logger.debug(out.str());
        }
        if (!_zekNotifCenter)
            _logger.critical("SbfConverterXAXB::convertSbfBlock - _zekNotifCenter is not available");
        else if (a && enableEventAIn)
            postZek<252>(*text, _logger, "SbfConverterXAXB::convertSbfBlock - _zekNotifCenter is not available");
        else if (!a && enableEventBIn)
            postZek<253>(*text, _logger, "SbfConverterXAXB::convertSbfBlock - _zekNotifCenter is not available");
    }
    switch (*b.id()) {
        case 5924:
            if (_logger.trace())
                _logger.trace("SbfConverterXAXB::convertSbfBlock - ExtEvent v1 received!");
            break;
        case 14116:
            if (_logger.trace())
                _logger.trace("SbfConverterXAXB::convertSbfBlock - ExtEvent v1 Revision 1 received!");
            if (_logger.debug())
                if (const auto age = b.u2(28))
                    _logger.debug("PVTAge: " + std::to_string(*age));
            break;
        default:
            _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                               "SbfConverterXAXB::convertSbfBlock - Unknown ExtEvent! NOT HANDLED PROPERLY!");
    }
}
