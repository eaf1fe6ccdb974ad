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
#include "sbfSubsystem/converters/SbfConverterDP.h"
#include "sbfSubsystem/converters/SbfConverterGA.h"
#include "sbfSubsystem/converters/SbfConverterUO.h"
#include "sbfSubsystem/converters/SbfConverterGE.h"
#include "sbfSubsystem/converters/SbfConverterIO.h"
#include "sbfSubsystem/converters/SbfConverterFromChannelStatus.h"
#include "sbfSubsystem/converters/SbfConverterBA.h"
#include "sbfSubsystem/converters/SbfConverterDE.h"
#include "sbfSubsystem/converters/SbfConverterNA.h"
#include "sbfSubsystem/converters/SbfConverterNE.h"
#include "sbfSubsystem/converters/SbfConverterPO.h"
#include "sbfSubsystem/converters/SbfConverterPG.h"
#include "sbfSubsystem/converters/SbfConverterSP.h"
#include "sbfSubsystem/converters/SbfConverterSV.h"
#include "sbfSubsystem/converters/SbfConverterLA.h"
#include "sbfSubsystem/converters/SbfConverterQA.h"
#include "sbfSubsystem/converters/SbfConverterQE.h"
#include "sbfSubsystem/converters/SbfConverterLE.h"
#include "sbfSubsystem/converters/SbfConverterXAXB.h"
#include "sbfSubsystem/converters/SbfConverterRFStatus.h"
#include "sbfSubsystem/converters/SbfConverterBBSamples.h"
#include "sbfSubsystem/converters/SbfConverterBL.h"
#include "sbfSubsystem/converters/SbfConverterAB.h"
#include "sbfSubsystem/converters/SbfConverterReceiverStatus.h"
#include "sbfSubsystem/converters/SbfConverterrV.h"
#include "sbfSubsystem/converters/SbfConverterXS.h"
#include "sbfSubsystem/converters/SbfConverterSS.h"
#include "sbfSubsystem/converters/SbfConverterha.h"
#include "sbfSubsystem/converters/SbfConverterNP.h"
#include "sbfSubsystem/converters/SbfAgcStatusConverter.h"
#include "sbfSubsystem/converters/SbfConverterrD.h"
#include "sbfSubsystem/converters/SbfConverterTO.h"
#include "sbfSubsystem/converters/SbfConverterDO.h"
#include "sbfSubsystem/converters/SbfConverterWA.h"
#include "sbfSubsystem/converters/SbfConverterWE.h"
#include "sbfSubsystem/converters/SbfConverterWO.h"
#include "sbfSubsystem/converters/SbfConverterSG.h"
#include "sbfSubsystem/converters/SbfConverterPI.h"
#include "sbfSubsystem/converters/SbfConverterVG.h"
#include "sbfSubsystem/converters/SbfConverterrX.h"
#include "sbfSubsystem/converters/SbfConverterTX.h"
ZEK_SBF_CONVERTER_STUB(SbfConverterRP);
#include "sbfSubsystem/converters/SbfConverterRN.h"
#include "sbfSubsystem/converters/SbfConverterST.h"
#include "sbfSubsystem/converters/SbfConverterETEE.h"
#include "sbfSubsystem/converters/SbfCorrectionsHandler.h"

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

    // What the NP converter reads; until a data link is seen: quality 0, age 999, texts empty.
    static float getDataLinkQualityShared();
    static std::uint16_t getCorrectionAgeShared();
    static std::string getDataLinkTypeShared();
    static std::string getDataLinkIdentifierShared();
};
