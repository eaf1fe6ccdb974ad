#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/NotificationCenter.h>

// The base class and the shared mechanics; each converter lives in converters/, included here in
// the order the SBF subsystem creates them.
#include "sbfSubsystem/converters/SbfConverterBase.h"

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
#include "sbfSubsystem/converters/SbfConverterDL.h"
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
#include "sbfSubsystem/converters/SbfConverterRP.h"
#include "sbfSubsystem/converters/SbfConverterRN.h"
#include "sbfSubsystem/converters/SbfConverterST.h"
#include "sbfSubsystem/converters/SbfConverterETEE.h"
#include "sbfSubsystem/converters/SbfCorrectionsHandler.h"

