#include "notificationCacheSubsystem/SubscriptionServices.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/SysNotification.h"

namespace {

// A registered subsystem that implements the interface; NotFoundException otherwise.
template <class I>
I& subsystemOf() {
    for (const auto& s : Poco::Util::Application::instance().subsystems())
        if (auto* found = dynamic_cast<I*>(const_cast<Poco::Util::Subsystem*>(s.get()))) return *found;
    throw Poco::NotFoundException("The subsystem has not been registered");
}

}  // namespace

MsgSubscriptionServices MsgSubscriptionServices::defaults() {
    MsgSubscriptionServices s;
    s.enableDisableMessages = [](const std::vector<MsgSubscription>& changes, const std::string& client) {
        return subsystemOf<MosaicMessageOutputIF>().enableDisableMessages(changes, client);
    };
    s.bluetooth = []() -> BluetoothULMessageGeneratorIF& { return subsystemOf<BluetoothULMessageGeneratorIF>(); };
    // Announces base operation to the cellular check; the static-position command to the module
    // comes with the base utility of the application core.
    s.setAsBase = [] {
        std::shared_ptr<Poco::NotificationCenter> centre;
        if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, centre) != 0) return;
        auto& log = DebugLogger::getInstance().getLogger("MsgSubscriptionManager");
        if (log.trace()) log.trace("BaseUtil::SetAsBase() - Posting CellCheckNotification");
        centre->postNotification(new CellCheckNotification());
    };
    return s;
}

MsgSubscriptionServices& MsgSubscriptionServices::instance() {
    static MsgSubscriptionServices services = defaults();
    return services;
}
