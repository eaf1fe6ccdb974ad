#pragma once

#include <memory>
#include <vector>

#include "sbfSubsystem/SbfConverter.h"

namespace convtest {

// The position, velocity, time and status converters, in the order the real-log test and the
// benchmark subscribe them (PV first: VE pairs with what it keeps).
inline std::vector<std::unique_ptr<SbfConverter>> pvtStatusConverters() {
    std::vector<std::unique_ptr<SbfConverter>> c;
    c.push_back(std::make_unique<SbfConverterPV>());
    c.push_back(std::make_unique<SbfConverterDP>());
    c.push_back(std::make_unique<SbfConverterPO>());
    c.push_back(std::make_unique<SbfConverterSP>());
    c.push_back(std::make_unique<SbfConverterSV>());
    c.push_back(std::make_unique<SbfConverterXAXB>());
    c.push_back(std::make_unique<SbfConverterQualityInd>());
    c.push_back(std::make_unique<SbfConverterBBSamples>());
    c.push_back(std::make_unique<SbfConverterRFStatus>());
    c.push_back(std::make_unique<SbfConverterrV>());
    c.push_back(std::make_unique<SbfConverterha>());
    c.push_back(std::make_unique<SbfConverterNP>());
    c.push_back(std::make_unique<SbfConverterXX>());
    c.push_back(std::make_unique<SbfConverterTO>());
    c.push_back(std::make_unique<SbfConverterDO>());
    c.push_back(std::make_unique<SbfConverterSG>());
    c.push_back(std::make_unique<SbfConverterPI>());
    c.push_back(std::make_unique<SbfConverterVG>());
    c.push_back(std::make_unique<SbfConverterST>());
    c.push_back(std::make_unique<SbfConverterxx>());
    return c;
}

}  // namespace convtest
