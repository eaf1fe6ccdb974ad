/*
 * Builds the SBF pipeline and controls its life. The reader puts blocks into a shared queue, the
 * dispatch thread takes them out and posts them on a notification centre, and the converters
 * subscribed there do the rest. initialize() must come before start(), because it creates the
 * queue, the centre and both workers. Some links are static settings on the converter classes, so
 * they outlive this object until uninitialize() resets them.
 */
#include "sbfSubsystem/SBFSubsystem.h"

#include <utility>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "sbfSubsystem/SBFMessagePublisher.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/SbfConverterList.h"
#include "sbfSubsystem/converters/SbfConverterPV.h"
#include "sbfSubsystem/converters/SbfReceiverSolution.h"
#include "tolkInterpreter/TPBParRover.h"

SBFSubsystem::SBFSubsystem() : logger(DebugLogger::getInstance().getLogger("SBF")) {}

SBFSubsystem::~SBFSubsystem() {
    // Members are destroyed in reverse order, the converters before the dispatcher, so the
    // dispatch thread has to be joined before any of them goes.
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
    sbfCenter = std::make_shared<zek::NotificationCenter>();
    // Reader and dispatcher get the same queue object; it is their only connection here.
    queue = std::make_shared<SbfBlockQueue>();
    publisher = std::make_unique<SBFMessagePublisher>(&ConfigUtil::getInstance(), queue);
    converter = std::make_unique<SBFtoZEKConverter>(sbfCenter, queue);
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::SBF, sbfCenter);
    // A repeated initialize() would otherwise append a second set and subscribe each converter
    // twice.
    converters.clear();
    // The base id the rover receives is shown by the print tree.
    SbfConverterPV::setBaseIdWriter(&tolk::remote::print::TPBParRover::storeBaseID);
    addSBFConvertersToConverterList();
    for (auto& c : converters) {
        c->subscribe(sbfCenter);
        // The epoch markers wait for the IMU's DT of their epoch beside the dispatch, not in it.
        if (auto* held = dynamic_cast<SbfHeldOutput*>(c.get()))
            converter->setHeldOutput(held);
    }
    setReceiverSolution(std::make_shared<SbfReceiverSolution>());
}

void SBFSubsystem::uninitialize() {
    logger.trace("SBFSubsystem::uninitialize");
    SbfConverter::setApplicationCache(nullptr);
    setReceiverSolution(nullptr);
    epochSolutions().clear();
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
    // Does nothing before initialize() or while the dispatch thread is already running.
    if (!converter || !publisher || converterThread.isRunning()) {
        return;
    }
    converterThread.setName("SBF_Converter");
    converterThread.start(*converter);
    // Stays true when the key is missing, so only an explicit false keeps the reader from
    // starting. The dispatch thread runs in either case.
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
        // Must precede the join: it clears the loop's flag and wakes a thread sleeping on the
        // queue, which could otherwise block the join forever.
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
    for (auto& c : makeSbfConverterList())
        converters.push_back(std::move(c));
}
