#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/NotificationCenter.h>

// The base class and the shared mechanics; each converter lives in converters/ and is included
// here in place of its stub line.
#include "sbfSubsystem/converters/SbfConverterBase.h"

// Converters whose messages are not produced yet: they observe nothing, so the creation order
// and the list already stand when the real ones replace them.
#define ZEK_SBF_CONVERTER_STUB(Name)                                            \
    class Name : public SbfConverter {                                          \
      public:                                                                   \
        void subscribe(std::shared_ptr<Poco::NotificationCenter>) override {}   \
        void unsubscribe(std::shared_ptr<Poco::NotificationCenter>) override {} \
    }

#include "sbfSubsystem/converters/SbfConverterRD.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"
#include "sbfSubsystem/converters/SbfConverterFromMeasEpoch.h"
#include "sbfSubsystem/converters/SbfConverterPV.h"
ZEK_SBF_CONVERTER_STUB(SbfConverterDP);
#include "sbfSubsystem/converters/SbfConverterGA.h"
#include "sbfSubsystem/converters/SbfConverterUO.h"
#include "sbfSubsystem/converters/SbfConverterGE.h"
#include "sbfSubsystem/converters/SbfConverterIO.h"
#include "sbfSubsystem/converters/SbfConverterFromChannelStatus.h"
#include "sbfSubsystem/converters/SbfConverterBA.h"
#include "sbfSubsystem/converters/SbfConverterDE.h"
#include "sbfSubsystem/converters/SbfConverterNA.h"
#include "sbfSubsystem/converters/SbfConverterNE.h"
ZEK_SBF_CONVERTER_STUB(SbfConverterPO);
#include "sbfSubsystem/converters/SbfConverterPG.h"
ZEK_SBF_CONVERTER_STUB(SbfConverterSP);
ZEK_SBF_CONVERTER_STUB(SbfConverterSV);
#include "sbfSubsystem/converters/SbfConverterLA.h"
#include "sbfSubsystem/converters/SbfConverterQA.h"
#include "sbfSubsystem/converters/SbfConverterQE.h"
#include "sbfSubsystem/converters/SbfConverterLE.h"
ZEK_SBF_CONVERTER_STUB(SbfConverterXAXB);
ZEK_SBF_CONVERTER_STUB(SbfConverterQualityInd);
ZEK_SBF_CONVERTER_STUB(SbfConverterBBSamples);
ZEK_SBF_CONVERTER_STUB(SbfConverterRFStatus);
ZEK_SBF_CONVERTER_STUB(SbfConverterBL);
ZEK_SBF_CONVERTER_STUB(SbfConverterAB);
#include "sbfSubsystem/converters/SbfConverterReceiverStatus.h"
ZEK_SBF_CONVERTER_STUB(SbfConverterrV);
#include "sbfSubsystem/converters/SbfConverterXS.h"
#include "sbfSubsystem/converters/SbfConverterSS.h"
ZEK_SBF_CONVERTER_STUB(SbfConverterha);
ZEK_SBF_CONVERTER_STUB(SbfConverterNP);
ZEK_SBF_CONVERTER_STUB(SbfConverterXX);
ZEK_SBF_CONVERTER_STUB(SbfConverterrD);
ZEK_SBF_CONVERTER_STUB(SbfConverterTO);
ZEK_SBF_CONVERTER_STUB(SbfConverterDO);
#include "sbfSubsystem/converters/SbfConverterWA.h"
#include "sbfSubsystem/converters/SbfConverterWE.h"
#include "sbfSubsystem/converters/SbfConverterWO.h"
ZEK_SBF_CONVERTER_STUB(SbfConverterSG);
ZEK_SBF_CONVERTER_STUB(SbfConverterPI);
ZEK_SBF_CONVERTER_STUB(SbfConverterVG);
ZEK_SBF_CONVERTER_STUB(SbfConverterrX);
ZEK_SBF_CONVERTER_STUB(SbfConverterTX);
ZEK_SBF_CONVERTER_STUB(SbfConverterRP);
ZEK_SBF_CONVERTER_STUB(SbfConverterRN);
ZEK_SBF_CONVERTER_STUB(SbfConverterST);
ZEK_SBF_CONVERTER_STUB(SbfConverterxx);
#include "sbfSubsystem/converters/SbfConverterETEE.h"
ZEK_SBF_CONVERTER_STUB(SbfCorrectionsHandler);

#undef ZEK_SBF_CONVERTER_STUB

// The data-link converter: its port table and the last identifiers it saw.
class SbfConverterDL : public SbfConverter {
  public:
    void subscribe(std::shared_ptr<Poco::NotificationCenter>) override {}
    void unsubscribe(std::shared_ptr<Poco::NotificationCenter>) override {}

    // (input-mode key of a port, the port's letter), in the order the DL message scans them.
    static const std::vector<std::pair<std::string, char>> modePairs;
    static std::mutex sharedMutex;
    static std::string dataLinkIdentifierShared;
    static std::string dataLinkTypeShared;
};
