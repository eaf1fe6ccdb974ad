#pragma once

#include <cstdint>
#include <string>

#include "tolkInterpreter/TolkPathBase.h"

class ConfigUtil;
class Vect3d;

namespace tolk::remote::print {

// /par/ref: the reference positions, the module's static position (ARP) and the base antenna.
class TPBParRef : public TolkPathBase {
  public:
    TPBParRef();
};
class TPBParRefPos : public TolkPathBase {
  public:
    TPBParRefPos();
};
class TPBParRefArp : public TolkPathBase {
  public:
    TPBParRefArp();
};
class TPBParRefAnt : public TolkPathBase {
  public:
    TPBParRefAnt();
};
#define ZEK_REF_PRINTER(name) \
    int name(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
ZEK_REF_PRINTER(PrintParRefPosXGeo)
ZEK_REF_PRINTER(PrintParRefPosXGeoGLO)
ZEK_REF_PRINTER(PrintParRefPosXXyz)
ZEK_REF_PRINTER(PrintParRefPosXXyzGLO)
ZEK_REF_PRINTER(PrintParRefArpXGeoGlo)
ZEK_REF_PRINTER(PrintParRefArpXXyzGlo)
ZEK_REF_PRINTER(PrintParRefArpXGeo)
ZEK_REF_PRINTER(PrintParRefArpXXyz)
ZEK_REF_PRINTER(PrintParRefAntArpoffs)
ZEK_REF_PRINTER(PrintParRefAntId)
ZEK_REF_PRINTER(PrintParRefAntOffs)
ZEK_REF_PRINTER(PrintParRefAntSernum)
ZEK_REF_PRINTER(PrintParRefAntSetup)
#undef ZEK_REF_PRINTER
// "{W84,N55d30m00.000000s,W037d15m00.000000s,+123.4560}" and "{W84,+12.5000,-3.0000,+0.0000}".
std::string refGeodeticText(double latitude, double longitude, double height);
std::string refCartesianText(double x, double y, double z);

// /par/ref/nbeam: the laser height aid's rms values and sites of the transmitter in use.
class TPBParRefNbeam : public TolkPathBase {
  public:
    TPBParRefNbeam();
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
};
int PrintParRefNbeamValue(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                          std::string& out, const std::string& leafPath, const std::string& name);

// /par/ref/avg: the averaging status, the current point and the catalogue of averaged points.
class TPBParRefAvg : public TolkPathBase {
  public:
    TPBParRefAvg();
};
class TPBParRefAvgList : public TolkPathBase {
  public:
    TPBParRefAvgList();
};
class TPBParRefAvgListCurpnt : public TolkPathBase {
  public:
    TPBParRefAvgListCurpnt();
};
class TPBParRefAvgListPnts : public TolkPathBase {
  public:
    TPBParRefAvgListPnts();
};
class TPBParRefAvgListPntsUsed : public TolkPathBase {
  public:
    TPBParRefAvgListPntsUsed();
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
};
class TPBParRefAvgListPntsCount : public TolkPathBase {
  public:
    TPBParRefAvgListPntsCount();
};
class TPBParRefAvgListPntsOpt : public TolkPathBase {
  public:
    TPBParRefAvgListPntsOpt();
};
class TPBParRefAvgListPntsNN : public TolkPathBase {
  public:
    explicit TPBParRefAvgListPntsNN(const std::string& slot);
};

#define ZEK_AVG_PRINTER(name)                                                                                     \
    int name(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out, \
             const std::string& leafPath);
ZEK_AVG_PRINTER(printStatus)
ZEK_AVG_PRINTER(printList)
ZEK_AVG_PRINTER(printListPntsOpt)
ZEK_AVG_PRINTER(printListPntsOption)
ZEK_AVG_PRINTER(printListPntsCount)
ZEK_AVG_PRINTER(printListPntsDate)
ZEK_AVG_PRINTER(printListPntsDist)
ZEK_AVG_PRINTER(printListPntsCheckHidden)
ZEK_AVG_PRINTER(printListPnts)
#undef ZEK_AVG_PRINTER

std::string cmdPntsPath2key(const std::string& path);
bool getPos(ConfigUtil& config, const std::string& key, Vect3d& pos);
bool optUsed(std::uint32_t options);
bool optFree(std::uint32_t options);
bool optAuto(std::uint32_t options);
bool optManual(std::uint32_t options);
bool optProtect(std::uint32_t options);
bool optAll(std::uint32_t options);

}  // namespace tolk::remote::print
