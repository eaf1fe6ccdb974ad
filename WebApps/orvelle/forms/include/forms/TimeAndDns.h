#pragma once

#include "forms/Base.h"

namespace orvelle::forms {

// The NTP service switch and its four servers.
class Ntpd : public Base {
  public:
    Ntpd();
    framework::Checkbox enabled;
    framework::Text server0;
    framework::Text server1;
    framework::Text server2;
    framework::Text server3;
    framework::Submit save;
};

// The status tab's button that makes the time service use its sources at once.
class NtpManualSync : public Base {
  public:
    NtpManualSync();
    framework::Submit sync;
};

// The LAN side's name servers; the texts are stored as typed.
class DNSServer : public Base {
  public:
    DNSServer();
    framework::Text preferred;
    framework::Text alternate;
    framework::Text suffix;
    framework::Checkbox append;
    framework::Submit save;
};

}  // namespace orvelle::forms
