/*
 * Builds the full set of converters in one fixed sequence and hands it over as a vector of owning
 * base-class pointers. The sequence of the push_back calls is the only thing that sets
 * construction order and position in the vector, so moving a line changes both. Each call makes a
 * new, separate set of objects.
 */
#include "sbfSubsystem/SbfConverterList.h"

#include "sbfSubsystem/SbfConverter.h"

// The header only forward-declares SbfConverter, so a caller that destroys the returned vector
// must include the full definition, since unique_ptr cannot delete an incomplete type.
std::vector<std::unique_ptr<SbfConverter>> makeSbfConverterList() {
    std::vector<std::unique_ptr<SbfConverter>> list;
    // Matches the 53 push_back calls below, so the vector allocates once; a 54th entry would still
    // work, at the cost of a reallocation.
    list.reserve(53);
    list.push_back(std::make_unique<SbfConverterRD>());
    list.push_back(std::make_unique<SbfConverterRT>());
    list.push_back(std::make_unique<SbfConverterFromMeasEpoch>());
    list.push_back(std::make_unique<SbfConverterPV>());
    list.push_back(std::make_unique<SbfConverterDP>());
    list.push_back(std::make_unique<SbfConverterGA>());
    list.push_back(std::make_unique<SbfConverterUO>());
    list.push_back(std::make_unique<SbfConverterGE>());
    list.push_back(std::make_unique<SbfConverterIO>());
    list.push_back(std::make_unique<SbfConverterFromChannelStatus>());
    list.push_back(std::make_unique<SbfConverterBA>());
    list.push_back(std::make_unique<SbfConverterDE>());
    list.push_back(std::make_unique<SbfConverterNA>());
    list.push_back(std::make_unique<SbfConverterNE>());
    list.push_back(std::make_unique<SbfConverterPO>());
    list.push_back(std::make_unique<SbfConverterPG>());
    list.push_back(std::make_unique<SbfConverterSP>());
    list.push_back(std::make_unique<SbfConverterSV>());
    list.push_back(std::make_unique<SbfConverterLA>());
    list.push_back(std::make_unique<SbfConverterQA>());
    list.push_back(std::make_unique<SbfConverterQE>());
    list.push_back(std::make_unique<SbfConverterLE>());
    list.push_back(std::make_unique<SbfConverterXAXB>());
    list.push_back(std::make_unique<SbfConverterQualityInd>());
    list.push_back(std::make_unique<SbfConverterBBSamples>());
    list.push_back(std::make_unique<SbfConverterRFStatus>());
    list.push_back(std::make_unique<SbfConverterBL>());
    list.push_back(std::make_unique<SbfConverterAB>());
    list.push_back(std::make_unique<SbfConverterReceiverStatus>());
    list.push_back(std::make_unique<SbfConverterrV>());
    list.push_back(std::make_unique<SbfConverterXS>());
    list.push_back(std::make_unique<SbfConverterSS>());
    list.push_back(std::make_unique<SbfConverterha>());
    list.push_back(std::make_unique<SbfConverterDL>());
    list.push_back(std::make_unique<SbfConverterNP>());
    list.push_back(std::make_unique<SbfConverterXX>());
    // Type names here are case-sensitive: this is a different class from the SbfConverterRD at the
    // head of the list.
    list.push_back(std::make_unique<SbfConverterrD>());
    list.push_back(std::make_unique<SbfConverterTO>());
    list.push_back(std::make_unique<SbfConverterDO>());
    list.push_back(std::make_unique<SbfConverterWA>());
    list.push_back(std::make_unique<SbfConverterWE>());
    list.push_back(std::make_unique<SbfConverterWO>());
    list.push_back(std::make_unique<SbfConverterSG>());
    list.push_back(std::make_unique<SbfConverterPI>());
    list.push_back(std::make_unique<SbfConverterVG>());
    list.push_back(std::make_unique<SbfConverterrX>());
    list.push_back(std::make_unique<SbfConverterTX>());
    list.push_back(std::make_unique<SbfConverterRP>());
    list.push_back(std::make_unique<SbfConverterRN>());
    list.push_back(std::make_unique<SbfConverterST>());
    // Likewise distinct from SbfConverterXX above, so neither entry is a duplicate.
    list.push_back(std::make_unique<SbfConverterxx>());
    list.push_back(std::make_unique<SbfConverterETEE>());
    // Named differently but held through the same base pointer; as the last entry it is
    // constructed after all the converters above.
    list.push_back(std::make_unique<SbfCorrectionsHandler>());
    // Ownership passes to the caller; the unique_ptr elements cannot be copied, so the vector is
    // moved or built in place.
    return list;
}
