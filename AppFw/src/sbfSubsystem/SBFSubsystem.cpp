#include "sbfSubsystem/SBFSubsystem.h"

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "sbfSubsystem/SBFMessagePublisher.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/converters/SbfConverterPV.h"
#include "sbfSubsystem/converters/SbfReceiverSolution.h"
#include "tolkInterpreter/TPBParRover.h"

SBFSubsystem::SBFSubsystem() : logger(DebugLogger::getInstance().getLogger("SBF")) {}

SBFSubsystem::~SBFSubsystem() {
    stop();
}

const char* SBFSubsystem::name() const {
    return "SBF Subsystem";
}

void SBFSubsystem::initialize(Poco::Util::Application& app) {
    logger.trace("SBFSubsystem::initialize");
    try {
        SbfConverter::setApplicationCache(&app.getSubsystem<NotificationCacheSubsystem>());
    } catch (const Poco::NotFoundException&) {
        // No cache in this application: the converters withdraw nothing.
    }
    sbfCenter = std::make_shared<Poco::NotificationCenter>();
    queue = std::make_shared<Poco::NotificationQueue>();
    publisher = std::make_unique<SBFMessagePublisher>(&ConfigUtil::getInstance(), queue);
    converter = std::make_unique<SBFtoZEKConverter>(sbfCenter, queue);
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::SBF, sbfCenter);
    converters.clear();
    // The base id the rover receives is shown by the print tree.
    SbfConverterPV::setBaseIdWriter(&tolk::remote::print::TPBParRover::storeBaseID);
    addSBFConvertersToConverterList();
    for (auto& c : converters) {
        c->subscribe(sbfCenter);
    }
    setReceiverSolution(std::make_shared<SbfReceiverSolution>());
}

void SBFSubsystem::uninitialize() {
    logger.trace("SBFSubsystem::uninitialize");
    SbfConverter::setApplicationCache(nullptr);
    setReceiverSolution(nullptr);
    SbfConverterPV::setBaseIdWriter(nullptr);
}

void SBFSubsystem::defineOptions(Poco::Util::OptionSet&) {
    logger.trace("SBFSubsystem::defineOptions");
}

void SBFSubsystem::handleOptions(const std::string&, const std::string&) {
    logger.trace("SBFSubsystem::handleOptions");
}

void SBFSubsystem::start() {
    logger.trace("SBFSubsystem::start");
    if (!converter || !publisher || converterThread.isRunning()) {
        return;
    }
    converterThread.setName("SBF_Converter");
    converterThread.start(*converter);
    bool present = true;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has("mosaic_config.mosaic_present")) {
        config.getBool("mosaic_config.mosaic_present", present);
    }
    if (!present) {
        // Nothing would ever answer on the SBF port.
        logger.information("SBFSubsystem::start: module marked absent, SBF reader not started");
        return;
    }
    publisher->start();
}

void SBFSubsystem::stop() {
    logger.trace("SBFSubsystem::stop");
    if (converter) {
        converter->stop();
    }
    if (converterThread.isRunning()) {
        converterThread.join();
    }
    if (publisher) {
        publisher->stop();
    }
    for (auto& c : converters) {
        c->unsubscribe(sbfCenter);
    }
}

void SBFSubsystem::addSBFConvertersToConverterList() {
    converters.push_back(std::make_unique<SbfConverterRD>());
    converters.push_back(std::make_unique<SbfConverterRT>());
    converters.push_back(std::make_unique<SbfConverterFromMeasEpoch>());
    converters.push_back(std::make_unique<SbfConverterPV>());
    converters.push_back(std::make_unique<SbfConverterDP>());
    converters.push_back(std::make_unique<SbfConverterGA>());
    converters.push_back(std::make_unique<SbfConverterUO>());
    converters.push_back(std::make_unique<SbfConverterGE>());
    converters.push_back(std::make_unique<SbfConverterIO>());
    converters.push_back(std::make_unique<SbfConverterFromChannelStatus>());
    converters.push_back(std::make_unique<SbfConverterBA>());
    converters.push_back(std::make_unique<SbfConverterDE>());
    converters.push_back(std::make_unique<SbfConverterNA>());
    converters.push_back(std::make_unique<SbfConverterNE>());
    converters.push_back(std::make_unique<SbfConverterPO>());
    converters.push_back(std::make_unique<SbfConverterPG>());
    converters.push_back(std::make_unique<SbfConverterSP>());
    converters.push_back(std::make_unique<SbfConverterSV>());
    converters.push_back(std::make_unique<SbfConverterLA>());
    converters.push_back(std::make_unique<SbfConverterQA>());
    converters.push_back(std::make_unique<SbfConverterQE>());
    converters.push_back(std::make_unique<SbfConverterLE>());
    converters.push_back(std::make_unique<SbfConverterXAXB>());
    converters.push_back(std::make_unique<SbfConverterQualityInd>());
    converters.push_back(std::make_unique<SbfConverterBBSamples>());
    converters.push_back(std::make_unique<SbfConverterRFStatus>());
    converters.push_back(std::make_unique<SbfConverterBL>());
    converters.push_back(std::make_unique<SbfConverterAB>());
    converters.push_back(std::make_unique<SbfConverterReceiverStatus>());
    converters.push_back(std::make_unique<SbfConverterrV>());
    converters.push_back(std::make_unique<SbfConverterXS>());
    converters.push_back(std::make_unique<SbfConverterSS>());
    converters.push_back(std::make_unique<SbfConverterha>());
    converters.push_back(std::make_unique<SbfConverterDL>());
    converters.push_back(std::make_unique<SbfConverterNP>());
    converters.push_back(std::make_unique<SbfConverterXX>());
    converters.push_back(std::make_unique<SbfConverterrD>());
    converters.push_back(std::make_unique<SbfConverterTO>());
    converters.push_back(std::make_unique<SbfConverterDO>());
    converters.push_back(std::make_unique<SbfConverterWA>());
    converters.push_back(std::make_unique<SbfConverterWE>());
    converters.push_back(std::make_unique<SbfConverterWO>());
    converters.push_back(std::make_unique<SbfConverterSG>());
    converters.push_back(std::make_unique<SbfConverterPI>());
    converters.push_back(std::make_unique<SbfConverterVG>());
    converters.push_back(std::make_unique<SbfConverterrX>());
    converters.push_back(std::make_unique<SbfConverterTX>());
    converters.push_back(std::make_unique<SbfConverterRP>());
    converters.push_back(std::make_unique<SbfConverterRN>());
    converters.push_back(std::make_unique<SbfConverterST>());
    converters.push_back(std::make_unique<SbfConverterxx>());
    converters.push_back(std::make_unique<SbfConverterETEE>());
    converters.push_back(std::make_unique<SbfCorrectionsHandler>());
}
