#pragma once

#include <string>

#include "tolkInterpreter/TolkPathBase.h"

namespace tolk::remote::print {

// /par/lband: the L-band demodulator's settings, the satellite in use, its live status and the
// correction decoder's beam table.
class TPBParLband : public TolkPathBase {
  public:
    TPBParLband();
};
class TPBParLbandCurSat : public TolkPathBase {
  public:
    TPBParLbandCurSat();
};
class TPBParLbandUserSat : public TolkPathBase {
  public:
    TPBParLbandUserSat();
};
class TPBParLbandStat : public TolkPathBase {
  public:
    TPBParLbandStat();
};
// /par/vps/dec: the correction service's two reference-station lists.
class TPBParVeripos : public TolkPathBase {
  public:
    TPBParVeripos();
};

#define ZEK_LBAND_PRINTER(name) \
    int name(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
ZEK_LBAND_PRINTER(PrintParLbandService)
ZEK_LBAND_PRINTER(PrintParLbandUseStream)
ZEK_LBAND_PRINTER(PrintParLbandUseCrypt)
ZEK_LBAND_PRINTER(PrintParLbandSat)
ZEK_LBAND_PRINTER(PrintParLbandCheckInterval)
ZEK_LBAND_PRINTER(PrintParLbandSelectedSat)
ZEK_LBAND_PRINTER(PrintParLbandSrchSpan)
ZEK_LBAND_PRINTER(PrintParLbandSatlist)
ZEK_LBAND_PRINTER(PrintParLbandCurSatFreq)
ZEK_LBAND_PRINTER(PrintParLbandCurSatSrate)
ZEK_LBAND_PRINTER(PrintParLbandCurSatSid)
ZEK_LBAND_PRINTER(PrintParLbandCurSatScrv)
ZEK_LBAND_PRINTER(PrintParLbandUserSatFreq)
ZEK_LBAND_PRINTER(PrintParLbandUserSatSrate)
ZEK_LBAND_PRINTER(PrintParLbandUserSatSid)
ZEK_LBAND_PRINTER(PrintParLbandUserSatScrv)
ZEK_LBAND_PRINTER(PrintParLbandStatCfreq)
ZEK_LBAND_PRINTER(PrintParLbandStatSq)
ZEK_LBAND_PRINTER(PrintParLbandStatSnr)
ZEK_LBAND_PRINTER(PrintParLbandStatBer)
ZEK_LBAND_PRINTER(PrintParLbandStatSid)
ZEK_LBAND_PRINTER(PrintParLbandStatLock)
ZEK_LBAND_PRINTER(PrintParVeriposSts1)
ZEK_LBAND_PRINTER(PrintParVeriposSts2)
#undef ZEK_LBAND_PRINTER

namespace LBandTexts {
// The symbol-rate text of a rate value; null outside 0 to 4.
const char* symbolRate(int rate);
}

}  // namespace tolk::remote::print
