#include "positioningCorrectionSubsystem/nbeam/NBeamDecoder.h"

#include <cstring>

#include <Poco/Exception.h>
#include <Poco/NObserver.h>

#include "config/ConfigUtil.h"
#include "config/TermNames.h"
#include "notification/MsgType.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamClient.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "util/TimeConversion.h"

namespace {

std::uint8_t u8(const char* p) {
    return static_cast<std::uint8_t>(p[0]);
}
std::uint16_t u16(const char* p) {
    return static_cast<std::uint16_t>(u8(p) | (u8(p + 1) << 8));
}
std::int16_t i16(const char* p) {
    return static_cast<std::int16_t>(u16(p));
}
std::uint32_t u32(const char* p) {
    return static_cast<std::uint32_t>(u16(p)) | (static_cast<std::uint32_t>(u16(p + 2)) << 16);
}
float f32(const char* p) {
    const std::uint32_t bits = u32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

// ---- RvsDecoder -------------------------------------------------------------------------------

RvsDecoder::RvsDecoder() {
    filter.setNotify(this);
}

RvsDecoder::~RvsDecoder() {
    filter.setNotify(nullptr);
}

void RvsDecoder::setClient(const std::shared_ptr<NotifyClient>& c) {
    client = c;
}

void RvsDecoder::notify(bool valid) {
    if (resetPending) {
        resetPending = false;
        if (client)
            client->reset();
    }
    if (client)
        client->proc(valid);
}

void RvsDecoder::notifyReset() {
    if (client)
        client->reset();
    resetPending = true;
}

void RvsDecoder::reset() {
    parser.reset();
    resetPending = true;
}

// ---- NBeamDataParser --------------------------------------------------------------------------

long NBeamDataParser::FieldDiscr::str2long(const unsigned char* text) const {
    const unsigned char c = text[start];
    const bool sign = c == '+' || c == '-';
    const unsigned first = sign ? start + 1u : start;
    if (first >= end)
        return 0;
    long value = 0;
    for (unsigned i = first; i < end; ++i)
        value = value * 10 + (static_cast<long>(text[i]) - '0');
    return c == '-' ? -value : value;
}

NBeamDataParser::NBeamDataParser() = default;

std::int32_t NBeamDataParser::run(const unsigned char* text, Ndata& nd) {
    for (FieldDiscr** f = fields; *f != nullptr; ++f)
        (*f)->get(text);
    double angle = degrees.value + (minutes.value + tenths.value / 600.0) / 60.0;
    if (text[0] == '-')
        angle = -angle;
    nd.angle = angle;
    nd.offset0 = offset0.value * 0.0001;
    nd.offset1 = offset1.value * 0.0001;
    nd.offset2 = offset2.value * 0.0001;
    nd.timeOffset = timeOffset.value * 0.00001;
    return offset0.value;
}

// ---- NBeamDecoder -----------------------------------------------------------------------------

NBeamDecoder::NBeamDecoder(NBeamClient* client, int channel) : client(client), channel(channel) {}

void NBeamDecoder::setHandlers(RvsMsgFilter& filter) {
    filter.setHandler(kNB, this, &NBeamDecoder::sh_NB);
    filter.setHandler(kNR, this, &NBeamDecoder::sh_NR);
}

bool NBeamDecoder::sh_NB(RvsMsgClient* self, const RVFMessage& m) {
    return static_cast<NBeamDecoder*>(self)->h_NB(m);
}

bool NBeamDecoder::h_NB(const RVFMessage& m) {
    // A short message is not read: it does not hold the fields.
    if (m.length < kNBLength)
        return false;
    const char* d = m.data;
    ndata.tag = u8(d + 5);
    ndata.angle = static_cast<std::int32_t>(u32(d + 6)) / 36000.0;
    ndata.id = u8(d + 10);
    ndata.channel = u8(d + 11);
    ndata.offset0 = i16(d + 12) * 0.0001;
    ndata.offset1 = i16(d + 14) * 0.0001;
    ndata.offset2 = i16(d + 16) * 0.0001;
    ndata.timeOffset = u16(d + 18) * 0.00001;
    ndata.trBatInf = u8(d + 20);
    ndata.rcvBatInf = u8(d + 21);
    ndata.errInf = u8(d + 22);
    if (sensorIdMc.load() != 0)
        return true;
    client->auxRecord().update(ndata);
    pro();
    return true;
}

bool NBeamDecoder::sh_NR(RvsMsgClient* self, const RVFMessage& m) {
    if (m.length < kNRLength)
        return false;
    auto* decoder = static_cast<NBeamDecoder*>(self);
    decoder->client->setMeasNR(f32(m.data + 5), f32(m.data + 9), f32(m.data + 13));
    return true;
}

void NBeamDecoder::pro() {
    const std::uint32_t w = getGpsTime();
    if (w < 1 || w > 604800000u)
        return;
    client->update(ndata.timeOffset + (static_cast<double>(w) - 10.0) * 0.001, ndata, pldCorrEnabled);
}

void NBeamDecoder::process(const char* text, int length) {
    if (text == nullptr || length < NBeamDataParser::kColumns)
        return;
    parser.run(reinterpret_cast<const unsigned char*>(text), ndata);
    pro();
}

std::uint32_t NBeamDecoder::getGpsTime() {
    return TimeConversion::getGpsTime().second;
}

// ---- NBeamSensorProxy -------------------------------------------------------------------------

NBeamSensorProxy::NBeamSensorProxy() = default;

NBeamSensorProxy::~NBeamSensorProxy() {
    std::lock_guard<std::mutex> lock(mutex);
    if (centre && observer)
        centre->removeObserver(*observer);
}

void NBeamSensorProxy::init() {
    std::lock_guard<std::mutex> lock(mutex);
    if (observer)
        return;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, centre) != 0 || !centre)
        return;
    observer = std::make_unique<Poco::NObserver<NBeamSensorProxy, SysUpdateUSBHCableNotification>>(
        *this, &NBeamSensorProxy::plug);
    centre->addObserver(*observer);
    // A sensor attached before this start is announced only until the host port has opened it.
    bool connected = false;
    if (ConfigUtil::getInstance().getBool("par.dev.usbh.a.connected", connected) == 0 && connected)
        terminal = ConfigUtil::getInstance().termNames.getClient("usbh_a");
}

void NBeamSensorProxy::plug(const Poco::AutoPtr<SysUpdateUSBHCableNotification>& notification) {
    std::lock_guard<std::mutex> lock(mutex);
    if (notification.isNull())
        throw Poco::NullPointerException("NBeamSensorProxy::plug");
    terminal = notification->isPresent() ? ConfigUtil::getInstance().termNames.getClient("usbh_a") : nullptr;
}

unsigned long long NBeamSensorProxy::write(int iface, const char* data, unsigned long long length) {
    std::lock_guard<std::mutex> lock(mutex);
    if (iface != 1 || terminal == nullptr)
        return 0;
    terminal->writeInto(std::string(data, static_cast<std::size_t>(length)));
    return length;
}

bool NBeamSensorProxy::isUsedPortInternal(ConnectionPORTS port) const {
    if (port != PORT_USBH_A)
        return false;
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    return NBeamParams.port == 1;
}
