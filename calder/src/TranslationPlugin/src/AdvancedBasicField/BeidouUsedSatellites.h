// The BeiDou satellites used in positioning as one array of booleans, read from and written to
// the receiver's GEO and MEO lists.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "TBasicObject.h"

class BeidouUsedSatellites : public TBasicObject {
  public:
    // Array positions of the geostationary satellites (PRN 1 to 5 and 59 to 63).
    static const std::set<unsigned> geoSatelliteIndices;

    BeidouUsedSatellites();
    ~BeidouUsedSatellites() override = default;
    std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                           const std::string& value, const std::string& requestBody,
                                           std::string& replyTag, std::string& errorText, std::string instance,
                                           const std::string& portPath, const std::string& sessionId) override;
    using TBasicObject::getRapidJsonValue;
    void getRapidJsonValue(TDocument& doc, TValue& value) override;
    std::string addPositioningParamsToTolkString(const std::vector<std::string>& values, const std::string& prefix);
    bool appendSatelliteString(TDocument& doc, TValue& list, const std::string& reply, const std::string& path);
};
