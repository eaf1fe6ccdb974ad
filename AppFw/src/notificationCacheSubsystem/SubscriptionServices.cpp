#include "notificationCacheSubsystem/SubscriptionServices.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"

namespace {

// A registered subsystem that implements the interface; null when there is none.
template <class I>
I* subsystemOf() {
    try {
        for (const auto& s : Poco::Util::Application::instance().subsystems())
            if (auto* found = dynamic_cast<I*>(const_cast<Poco::Util::Subsystem*>(s.get())))
                return found;
    } catch (const Poco::Exception&) {  // no application (a tool or a test)
    }
    return nullptr;
}

Poco::Logger& logger() {
    return DebugLogger::getInstance().getLogger("MsgSubscriptionManager");
}

// In a program without the Bluetooth subsystem, changes for it are logged and dropped rather
// than failing every em and dm command.
class NoBluetoothGenerator : public BluetoothULMessageGeneratorIF {
  public:
    void enableMessage(const std::string& name, unsigned, const std::string& client) override {
        logger().warning("no Bluetooth message generator registered: " + name + " for " + client +
                         " not started");
    }
    void disableMessage(const std::string&, const std::string&) override {}
};

}  // namespace

MsgSubscriptionServices MsgSubscriptionServices::defaults() {
    MsgSubscriptionServices s;
    s.enableDisableMessages = [](const std::vector<MsgSubscription>& changes, const std::string& client) {
        if (auto* module = subsystemOf<MosaicMessageOutputIF>())
            return module->enableDisableMessages(changes, client);
        if (!changes.empty())
            logger().warning(fmt::format("no module output controller registered: {} changes of {} not sent",
                                         changes.size(), client));
        return 0;
    };
    s.bluetooth = []() -> BluetoothULMessageGeneratorIF& {
        static NoBluetoothGenerator none;
        auto* generator = subsystemOf<BluetoothULMessageGeneratorIF>();
        return generator ? *generator : none;
    };
    // The base switch lives with the application core, which links this library: the program
    // wires it in (without it a tool or a test only counts the base-mode uses).
    s.setAsBase = [] {};
    return s;
}

MsgSubscriptionServices& MsgSubscriptionServices::instance() {
    static MsgSubscriptionServices services = defaults();
    return services;
}
