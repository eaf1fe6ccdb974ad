#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tolkInterpreter/TolkPathBase.h"

namespace tolk::remote::print {

// /par/cpu: the first core's current frequency.
class TPBParCpu : public TolkPathBase {
  public:
    TPBParCpu();
};
// /par/dev: block devices, the radio modem's port, the module's UTC clock, the event inputs and
// the program's state.
class TPBParDev : public TolkPathBase {
  public:
    TPBParDev();
};
class TPBParDevRtc : public TolkPathBase {
  public:
    TPBParDevRtc();
};
// Never shows a value: a print that names it fails, a print above it leaves it out.
class TPBParDevGps : public TolkPathBase {
  public:
    TPBParDevGps();
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) override;
};
class TPBDevBlk : public TolkPathBase {
  public:
    TPBDevBlk();
};
class TPBDevBlkA : public TolkPathBase {
  public:
    TPBDevBlkA();

  protected:
    explicit TPBDevBlkA(const std::string& path);
};
class TPBDevBlkD : public TPBDevBlkA {
  public:
    TPBDevBlkD();
};
class TPBDevModem : public TolkPathBase {
  public:
    TPBDevModem();
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) override;
};
class TPBDevCore : public TolkPathBase {
  public:
    TPBDevCore();
};
class TPBDevCore1 : public TolkPathBase {
  public:
    TPBDevCore1();
};

#define ZEK_DEV_PRINTER(name) \
    int name(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
ZEK_DEV_PRINTER(PrintParCpuFrq)
ZEK_DEV_PRINTER(PrintParThermoOut)
ZEK_DEV_PRINTER(PrintParDevEventAIn)
ZEK_DEV_PRINTER(PrintParDevEventBIn)
ZEK_DEV_PRINTER(PrintParDevRtcTime)
ZEK_DEV_PRINTER(PrintBlkASize)
ZEK_DEV_PRINTER(PrintBlkAFree)
ZEK_DEV_PRINTER(PrintBlkAFiles)
ZEK_DEV_PRINTER(PrintBlkABlocks)
ZEK_DEV_PRINTER(PrintBlkATfmt)
ZEK_DEV_PRINTER(PrintBlkAMaxFiles)
ZEK_DEV_PRINTER(PrintBlkDLastCheck)
ZEK_DEV_PRINTER(PrintDevCore1State)
#undef ZEK_DEV_PRINTER

// A CPU frequency file's text in MHz ("1200.00" for "1200000"); "0.00" when it holds no number.
std::string cpuMegahertz(const std::string& fileText);
// Seconds since 1988-01-01 00:00:00 UTC of a system-clock time.
std::int64_t secondsSince1988(std::chrono::system_clock::time_point time);
extern const char* const kModemListing;

}  // namespace tolk::remote::print
