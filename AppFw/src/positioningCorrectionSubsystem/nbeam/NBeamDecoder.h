#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <Poco/AutoPtr.h>

#include "connections/ConnectionTypes.h"
#include "correctionsSubsystem/rvf/RVFParser.h"
#include "correctionsSubsystem/rvf/RvsMsgFilter.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamTypes.h"

class NBeamClient;
class TermFeedbackIF;
class SysUpdateUSBHCableNotification;
namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class AbstractObserver;
}  // namespace Poco

// Frames the sensor's byte stream, checks and dispatches its messages and tells the data-link
// status of each one.
class RvsDecoder : public RvsMsgNotify {
  public:
    // The data-link status that hears of every message and every reset.
    class NotifyClient {
      public:
        virtual ~NotifyClient() = default;
        virtual void proc(bool valid) = 0;
        virtual void reset() = 0;
    };

    static constexpr int kMaxLength = 256;

    RvsDecoder();
    ~RvsDecoder() override;
    RvsDecoder(const RvsDecoder&) = delete;
    RvsDecoder& operator=(const RvsDecoder&) = delete;

    void setClient(const std::shared_ptr<NotifyClient>& client);
    void notify(bool valid) override;
    void notifyReset() override;
    void reset();
    void process(const char* data, int length) { parser.process(data, length); }
    RvsMsgFilter& msgFilter() { return filter; }

  private:
    char buffer[kMaxLength];
    RvsMsgFilter filter{kMaxLength};
    RVFParser parser{buffer, kMaxLength, &filter};
    bool resetPending = true;
    std::shared_ptr<NotifyClient> client;
};

// Reads the sensor record from a fixed-column text line.
class NBeamDataParser {
  public:
    struct FieldDiscr {
        FieldDiscr(unsigned short start, unsigned short end) : start(start), end(end) {}
        long str2long(const unsigned char* text) const;
        void get(const unsigned char* text) { value = static_cast<std::int32_t>(str2long(text)); }
        std::uint16_t start;
        std::uint16_t end;
        std::int32_t value = 0;
    };

    NBeamDataParser();
    // The text must hold at least 35 columns; the raw value of the first offset.
    std::int32_t run(const unsigned char* text, Ndata& nd);

    static constexpr int kColumns = 35;

  private:
    FieldDiscr degrees{1, 3};
    FieldDiscr minutes{4, 6};
    FieldDiscr tenths{7, 10};
    FieldDiscr offset0{13, 18};
    FieldDiscr offset1{19, 23};
    FieldDiscr offset2{24, 29};
    FieldDiscr timeOffset{30, 35};
    FieldDiscr* fields[8] = {&degrees, &minutes, &tenths, &offset0, &offset1, &offset2, &timeOffset, nullptr};
};

// The handler of the sensor messages NB (one beam measurement) and NR (three attitude angles).
class NBeamDecoder : public RvsMsgClient {
  public:
    static constexpr unsigned short kNB = 0x4E42;
    static constexpr unsigned short kNR = 0x4E52;
    static constexpr int kNBLength = 19;
    static constexpr int kNRLength = 13;

    NBeamDecoder(NBeamClient* client, int channel);
    void setHandlers(RvsMsgFilter& filter);
    static bool sh_NB(RvsMsgClient* self, const RVFMessage& m);
    static bool sh_NR(RvsMsgClient* self, const RVFMessage& m);
    bool h_NB(const RVFMessage& m);
    void setPldCorrEnabled(bool on) { pldCorrEnabled = on; }
    // The text form of a record (at least NBeamDataParser::kColumns characters).
    void process(const char* text, int length);
    void pro();
    static std::uint32_t getGpsTime();
    const Ndata& record() const { return ndata; }

  private:
    NBeamClient* client;
    Ndata ndata;
    [[maybe_unused]] int channel;  // given by the owner, not used
    bool pldCorrEnabled = false;
    NBeamDataParser parser;
};

// The sensor side of the USB host port: which port carries the sensor, and the commands to it.
class NBeamSensorProxy : public NBeamSensor {
  public:
    NBeamSensorProxy();
    ~NBeamSensorProxy() override;
    void init();
    void plug(const Poco::AutoPtr<SysUpdateUSBHCableNotification>& notification);
    unsigned long long write(int iface, const char* data, unsigned long long length) override;
    ConnectionPORTS usedPort() const { return PORT_USBH_A; }
    bool isUsedPortInternal(ConnectionPORTS port) const;

  private:
    TermFeedbackIF* terminal = nullptr;
    std::mutex mutex;
    std::shared_ptr<zek::NotificationCenter> centre;
    std::unique_ptr<Poco::AbstractObserver> observer;
};
