#include "simlane/GprsApn.h"

namespace simlane {

std::string cGprs_Apn::TypeOf(const std::string& iccid) const {
    if (iccid.rfind("893108", 0) == 0) {
        return _secondOperatorType;
    }
    if (iccid.rfind("890117", 0) == 0) {
        return _attType;
    }
    return _defaultType;
}

std::string cGprs_Apn::GetSimType() {
    std::string type;
    if (_spc.getPar(_simTypeParameter, type) != 0 || type.empty()) {
        return _defaultType;
    }
    return type;
}

void cGprs_Apn::SetSimType(const std::string& iccid) {
    const std::string type = TypeOf(iccid);
    std::string stored;
    if (_spc.getPar(_simTypeParameter, stored) != 0 || stored != type) {
        _spc.setPar(_simTypeParameter, type);
    }
}

std::string cGprs_Apn::GetSimParameter(const std::string& name) {
    const std::string type = GetSimType();
    const std::string path = type == _defaultType ? "gprs/" + name : "gprs/" + type + "/" + name;
    std::string value;
    _spc.getPar(path, value);
    return value;
}

std::string cGprs_Apn::GetPDPType() {
    std::string value;
    _spc.getPar("gprs/pdp", value);
    return value;
}

}  // namespace simlane
