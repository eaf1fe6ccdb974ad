#pragma once

#include <memory>

#include "correctionsSubsystem/rtcm3/NotificationPublisher.h"
#include "framework/BrandelSubsystem.h"

class TcpMessageReader;

// Reads the module's correction output (when the receiver is a base, what rovers get through
// our ports) and posts its frames on the CMR, RTCM 2 and RTCM 3 centres.
class CorrectionsSubsystem : public BrandelSubsystem {
public:
    CorrectionsSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;
    // Stops the reader of the module's correction output.
    void stop() override;

    // The positioning subsystem's base-integrity check for RTCM 3 frames; set before initialize.
    void setRtcm3BlockCheck(RTCMv3::NotificationPublisher::BlockCheck check) { _isBlocked = std::move(check); }

protected:
    ~CorrectionsSubsystem() override;

private:
    std::unique_ptr<TcpMessageReader> _reader;
    RTCMv3::NotificationPublisher::BlockCheck _isBlocked;
};
