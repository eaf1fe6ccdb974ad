#pragma once

#include <string>

#include "positioningCorrectionSubsystem/params/RtkConfigManager.h"

// The parameter objects of the receiver's own positioning engines, as the command language
// sets and prints them. The two PPP sets know no parameter yet.

namespace ppp {

class PppParams {
  public:
    virtual ~PppParams() = default;
    // The parameter named by `path`, or all as one list for "" and ":on"; 3 for an unknown name.
    virtual int printPar(const std::string& path, std::string& out);
    // "{", the names under `path` joined by ",", "}".
    virtual int listPar(const std::string& path, std::string& out) const;
};

class PppRoverParams : public PppParams {};
class PppBaseParams : public PppParams {};

}  // namespace ppp

namespace positioning {

// The objects the positioning subsystem owns, for the print tree (which cannot link the
// subsystem). Until it registers its own (and after it leaves) process-wide stand-ins answer; the
// RTK stand-in loads the stored parameters on its first use.
struct ParamObjects {
    RtkConfigManager* rtk = nullptr;
    ppp::PppParams* pppRover = nullptr;
    ppp::PppParams* pppBase = nullptr;
};
void setParamObjects(const ParamObjects& objects);
ParamObjects paramObjects();

}  // namespace positioning
