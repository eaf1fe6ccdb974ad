#pragma once

#include <string>

#include "spc/SpcLib.h"

namespace simlane {

// The SIM type that the ICCID selects and the cellular settings stored for it.
class cGprs_Apn {
  public:
    explicit cGprs_Apn(cSpcLib& spc) : _spc(spc) {}

    // The type name that an ICCID selects.
    std::string TypeOf(const std::string& iccid) const;
    std::string GetSimType();
    // Stores the ICCID's type when it differs from the stored one.
    void SetSimType(const std::string& iccid);
    // A setting under the stored type's path; empty when not stored.
    std::string GetSimParameter(const std::string& name);
    std::string GetPDPType();

  private:
    const std::string _simTypeParameter = "gprs/sim_type";
    const std::string _attType = "att";
    // The second operator preset; the receiver's cellular presets use the same name.
    const std::string _secondOperatorType = "sif";
    const std::string _defaultType = "unknown";
    cSpcLib& _spc;
};

}  // namespace simlane
