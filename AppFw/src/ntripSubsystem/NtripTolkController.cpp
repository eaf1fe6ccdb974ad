/*
 * Passes each subscription call of one terminal on to a MsgSubscriptionManager that it owns and
 * that carries the same name.
 */
#include "ntripSubsystem/NtripTolkController.h"

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"

// Members initialise in the order the header declares them, so _name already holds the moved
// string when the manager is built from it.
NtripTolkController::NtripTolkController(std::string name)
    : _name(std::move(name)),
      _logger(DebugLogger::getInstance().getLogger("NtripTolkController")),
      _subscriptions(std::make_unique<MsgSubscriptionManager>(_name)) {
    if (_logger.trace())
        _logger.trace("NtripTolkController");
    // The registry keeps the first terminal of a name.
    ConfigUtil::getInstance().termNames.addSpecialClient(_name, this);
}

// Defined here because the header only forward-declares MsgSubscriptionManager, and the unique_ptr
// needs the complete type to delete it.
NtripTolkController::~NtripTolkController() {
    if (_logger.trace())
        _logger.trace("~NtripTolkController");
}

void NtripTolkController::initialize(bool restore) {
    _subscriptions->initialize(restore);
}

void NtripTolkController::subscribe(const subscription_t& msg) {
    _subscriptions->subscribe(msg);
}

void NtripTolkController::unsubscribe(const subscription_t& msg) {
    _subscriptions->unsubscribe(msg);
}

void NtripTolkController::unsubscribeAll() {
    _subscriptions->unsubscribeAll();
}

int NtripTolkController::syncWithMosaic() {
    return _subscriptions->syncWithMosaic();
}

std::vector<TermFeedbackIF::subscription_t> NtripTolkController::getMessages() {
    return _subscriptions->getMessages();
}
