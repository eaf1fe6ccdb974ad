#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"

// An owner's observer of the epoch-end receiver message on the receiver-message centre, logged
// under the owner's class name ("<Owner>::subscribe(): ...").
template <class Owner>
class EpochEndSubscription {
  public:
    using Handler = void (Owner::*)(const Poco::AutoPtr<ZekNotification<181>>&);

    EpochEndSubscription(Owner& owner, Handler handler, Poco::Logger& logger, std::string className)
        : _observer(owner, handler), _logger(logger), _class(std::move(className)) {}

    std::shared_ptr<zek::NotificationCenter> getNotificationCenter() {
        _logger.trace(_class + "::getNotificationCenter()");
        std::shared_ptr<zek::NotificationCenter> centre;
        if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, centre) != 0 || !centre) {
            _logger.debug(_class + "::getNotificationCenter(): Failed to get notification center");
            return nullptr;
        }
        return centre;
    }

    int subscribe() {
        _logger.trace(_class + "::subscribe()");
        if (_subscribed) {
            _logger.debug(_class + "::subscribe(): Already subscribed");
            return 0;
        }
        auto centre = getNotificationCenter();
        if (!centre) {
            _logger.debug(_class + "::subscribe(): Failed to get notification center");
            return -1;
        }
        centre->addObserver(_observer);
        _subscribed = true;
        _logger.debug(_class + "::subscribe(): Successfully subscribed to notifications");
        return 0;
    }

    int unsubscribe() {
        _logger.trace(_class + "::unsubscribe()");
        if (!_subscribed) {
            _logger.debug(_class + "::unsubscribe(): Not subscribed");
            return -1;
        }
        if (auto centre = getNotificationCenter()) {
            centre->removeObserver(_observer);
        }
        _subscribed = false;
        _logger.trace(_class + "::unsubscribe(): Successfully unsubscribed from notifications");
        return 0;
    }

    bool subscribed() const { return _subscribed; }

  private:
    KindObserver<Owner, ZekNotification<181>> _observer;
    Poco::Logger& _logger;
    std::string _class;
    std::atomic<bool> _subscribed{false};
};
