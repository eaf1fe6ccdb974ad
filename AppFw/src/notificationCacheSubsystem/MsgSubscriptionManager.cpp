/*
 * Keeps one client's list of message subscriptions and carries each change to the places that
 * depend on it: the configuration, the module, the Bluetooth service and the base-mode counters.
 * subscribe and unsubscribe update the list, configuration, counters and Bluetooth at once, but
 * only queue the module changes; syncWithMosaic sends that queue as one batch. initialize rebuilds
 * the list from the configuration, and onMsgReported counts down limited subscriptions there. The
 * public operations lock the same mutex and call each other while holding it, so it has to be
 * recursive.
 */
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"

#include <set>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/SysNotification.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"

using util::notification::TYPE;
using util::notification::TypeUtils;

namespace {

bool isCorrection(TYPE type) {
    const eMsgType centre = TypeUtils::getNotificationCenterType(type);
    return centre == eMsgType::CMR || centre == eMsgType::RTCMv2 || centre == eMsgType::RTCMv3;
}

// The key holds only the type's prefix, so all correction types with the same prefix share one
// counter.
std::string baseModeKey(TYPE type) {
    return fmt::format("par.base.mode.{}", TypeUtils::toPrefixName(type).first);
}

}  // namespace

const std::string& MsgSubscriptionManager::getConfigRootTag() {
    static const std::string root = "extra.enabled_zek_messages";
    return root;
}

bool MsgSubscriptionManager::checkIfBluetoothMessage(TYPE type) {
    static const std::set<TYPE> bluetooth = {util::notification::RVS_BD, util::notification::RVS_BE,
                                             util::notification::RVS_Bs, util::notification::RVS_SD};
    return bluetooth.count(type) != 0;
}

// Maps a client name to the configuration path of its epoch counter. "logger_A" becomes
// "par.out.epochs.cur.file.A"; for other names an underscore turns into a dot and a digit gets an
// underscore in front, so "tcp_1" becomes "par.out.epochs.dev.tcp._1".
std::string MsgSubscriptionManager::getConfigEpochsPath(const std::string& clientName) {
    static const std::string loggerPrefix = "logger_";
    std::string group, path;
    if (clientName.rfind(loggerPrefix, 0) == 0) {
        group = "cur";
        path = "file." + clientName.substr(loggerPrefix.size());
        if (clientName.size() == loggerPrefix.size())
            path.clear();
    } else {
        group = "dev";
        for (char c : clientName) {
            if (c == '_')
                path += '.';
            else if (c >= '0' && c <= '9')
                path += std::string("_") + c;
            else
                path += c;
        }
    }
    return fmt::format("par.out.epochs.{}.{}", group, path);
}

MsgSubscriptionManager::MsgSubscriptionManager(std::string name)
    : config(&ConfigUtil::getInstance()),
      logger(DebugLogger::getInstance().getLogger("MsgSubscriptionManager")) {
    config->getNotificationCenter(eMsgType::SYSTEM, systemCenter);
    setClientName(std::move(name));
    trace("MsgSubscriptionManager");
}

// Undoes the effects outside this object but leaves the configuration entries alone, so a later
// initialize(true) under the same client name can restore the subscriptions. The catch keeps an
// exception from leaving the destructor, which would end the program.
MsgSubscriptionManager::~MsgSubscriptionManager() {
    trace("~MsgSubscriptionManager");
    std::lock_guard lock(mutex);
    try {
        for (const auto& s : subscriptions) {
            disableMsgOnMosaic(s);
            disableBluetoothMsg(s);
            // The client's corrections no longer go out: give their base-mode uses back.
            decreaseSemaphores(s);
        }
        syncWithMosaic();
    } catch (const std::exception& e) {
        logger.error(fmt::format("[{}] ~MsgSubscriptionManager: {}", clientName, e.what()));
    }
}

void MsgSubscriptionManager::trace(const char* operation) const {
    if (logger.trace())
        logger.trace(fmt::format("[{}] {}", clientName, operation));
}

// Builds the key under which a subscription's attributes are stored: root tag, client name, then
// prefix and name joined by an underscore. initialize takes that last part apart again, so the two
// must change together.
std::string MsgSubscriptionManager::elementKey(TYPE type) const {
    const auto [prefix, name] = TypeUtils::toPrefixName(type);
    return fmt::format("{}.{}.{}_{}", getConfigRootTag(), clientName, prefix, name);
}

// The epochs path is derived from the name, so both change under one lock. Entries already stored
// under an earlier name are not moved.
void MsgSubscriptionManager::setClientName(std::string name) {
    std::lock_guard lock(mutex);
    clientName = std::move(name);
    epochsPath = getConfigEpochsPath(clientName);
}

void MsgSubscriptionManager::initialize(bool restore) {
    trace("initialize");
    std::lock_guard lock(mutex);
    initialized = true;
    const std::string clientKey = fmt::format("{}.{}", getConfigRootTag(), clientName);
    if (!config->has(clientKey))
        return;
    // Without restore the client starts empty, and its saved entries are dropped so that they
    // cannot come back at a later start.
    if (!restore) {
        config->remove(clientKey);
        return;
    }
    std::vector<std::string> children;
    config->enumerate(clientKey, children);
    for (const auto& child : children) {
        // Splits at the first underscore, the reverse of elementKey: "a_b_c" gives prefix "a" and
        // name "b_c". A prefix therefore must not contain an underscore, while a name may.
        const std::size_t cut = child.find('_');
        if (cut == std::string::npos)
            continue;
        const TYPE type = TypeUtils::toType(std::string_view(child).substr(0, cut),
                                            std::string_view(child).substr(cut + 1));
        if (type == util::notification::NO_TYPE)
            continue;
        int interval = 0, phase = 0, count = 0, flags = 0;
        const std::string key = clientKey + "." + child;
        config->getInt(key + "[@interval]", interval);
        config->getInt(key + "[@count]", count);
        config->getInt(key + "[@phase]", phase);
        config->getInt(key + "[@flags]", flags);
        // A limited subscription that has used up its count carries this flag; restoring it with
        // its count of 0 would make it unlimited.
        if (flags & msgsub::kSwitchedOff)
            continue;
        subscribe(MsgSubscription{type, interval, phase, count, static_cast<unsigned short>(flags)});
    }
    syncWithMosaic();
}

// Holds at most one subscription per type: an earlier one is fully withdrawn before the new one is
// stored. That order keeps the base-mode counter balanced and queues the module's switch-off ahead
// of the new switch-on. The module learns of it only at the next syncWithMosaic.
void MsgSubscriptionManager::subscribe(const MsgSubscription& s) {
    trace("subscribe");
    std::lock_guard lock(mutex);
    const TYPE type = std::get<msgsub::Type>(s);
    // getMessages returns a copy, which the loop needs because unsubscribe erases from the list
    // itself.
    for (const auto& stored : getMessages())
        if (std::get<msgsub::Type>(stored) == type)
            unsubscribe(stored);
    subscriptions.push_back(s);
    if (type == util::notification::RVS_RT)
        resetEpochCounter();
    increaseSemaphores(s);
    addToConfig(s);
    enableMsgOnMosaic(s);
    enableBluetoothMsg(s);
    ++changeCounter;
}

// Matches by type alone; interval, phase and count of the argument play no part in the search. A
// type that is not subscribed changes nothing, so the base-mode counter is never lowered without a
// matching entry.
void MsgSubscriptionManager::unsubscribe(const MsgSubscription& s) {
    trace("unsubscribe");
    std::lock_guard lock(mutex);
    const TYPE type = std::get<msgsub::Type>(s);
    for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
        if (std::get<msgsub::Type>(*it) != type)
            continue;
        decreaseSemaphores(s);
        removeFromConfig(s);
        disableMsgOnMosaic(s);
        disableBluetoothMsg(s);
        // Erased last, since the caller may have passed a reference to this very element.
        subscriptions.erase(it);
        ++changeCounter;
        return;
    }
}

void MsgSubscriptionManager::unsubscribeAll() {
    trace("unsubscribeAll");
    std::lock_guard lock(mutex);
    for (const auto& s : getMessages())
        unsubscribe(s);
}

std::vector<MsgSubscription> MsgSubscriptionManager::getMessages() const {
    std::lock_guard lock(mutex);
    return subscriptions;
}

int MsgSubscriptionManager::syncWithMosaic() {
    trace("syncWithMosaic");
    std::lock_guard lock(mutex);
    // The controller has counted the batch whatever its outcome; retrying is its business.
    const std::vector<MsgSubscription> batch = std::move(pendingModuleChanges);
    // A moved-from vector has an unspecified content, so it is emptied explicitly before new
    // changes are queued.
    pendingModuleChanges.clear();
    const int result = MsgSubscriptionServices::instance().enableDisableMessages(batch, clientName);
    if (result != 0)
        logger.error(fmt::format("[{}] syncWithMosaic: the module refused the output changes ({})",
                                 clientName, result));
    return result;
}

// Counts one output of the message. With a count of 2, the first call stores 1 and the second
// stores 0 and sets the switched-off flag. The flag is needed because a count of 0 or less
// otherwise means unlimited. The passed subscription itself is modified, so it should be the
// caller's live entry and not a temporary.
void MsgSubscriptionManager::onMsgReported(MsgSubscription& s) {
    std::lock_guard lock(mutex);
    if (std::get<msgsub::Type>(s) == util::notification::RVS_RT)
        increaseEpochCounter();
    int& count = std::get<msgsub::Count>(s);
    if (count <= 0)
        return;  // unlimited: nothing stored changes
    --count;
    const std::string key = elementKey(std::get<msgsub::Type>(s));
    // The flush timer and the termination save keep a count; no save of its own.
    config->setInt(key + "[@count]", count, false);
    if (count == 0) {
        auto& flags = std::get<msgsub::Flags>(s);
        flags = static_cast<unsigned short>(flags | msgsub::kSwitchedOff);
        config->setInt(key + "[@flags]", flags, true);
    }
}

void MsgSubscriptionManager::enableMsgOnMosaic(const MsgSubscription& s) {
    pendingModuleChanges.push_back(s);
}

// Queues a copy with the switched-off flag added, so the stored subscription and the caller's keep
// their flags.
void MsgSubscriptionManager::disableMsgOnMosaic(const MsgSubscription& s) {
    MsgSubscription off = s;
    std::get<msgsub::Flags>(off) =
        static_cast<unsigned short>(std::get<msgsub::Flags>(off) | msgsub::kSwitchedOff);
    pendingModuleChanges.push_back(off);
}

// Unlike the module changes, this reaches the Bluetooth service at once and does not wait for
// syncWithMosaic.
void MsgSubscriptionManager::enableBluetoothMsg(const MsgSubscription& s) {
    const TYPE type = std::get<msgsub::Type>(s);
    if (!checkIfBluetoothMessage(type))
        return;
    MsgSubscriptionServices::instance().bluetooth().enableMessage(
        std::string(TypeUtils::toPrefixName(type).second),
        static_cast<unsigned>(std::get<msgsub::Interval>(s)), clientName);
}

void MsgSubscriptionManager::disableBluetoothMsg(const MsgSubscription& s) {
    const TYPE type = std::get<msgsub::Type>(s);
    if (!checkIfBluetoothMessage(type))
        return;
    MsgSubscriptionServices::instance().bluetooth().disableMessage(
        std::string(TypeUtils::toPrefixName(type).second), clientName);
}

// Each correction subscription counts as one use of base mode, which decreaseSemaphores gives back
// in unsubscribe or the destructor. Other types pass through without effect.
void MsgSubscriptionManager::increaseSemaphores(const MsgSubscription& s) {
    const TYPE type = std::get<msgsub::Type>(s);
    if (!isCorrection(type))
        return;
    if (logger.trace())
        logger.trace("Posting SysUpdateBatteryLevelNotification: Enable Base");
    // The system centre may be null; the notification is then skipped, while base mode is still
    // set and counted.
    if (systemCenter)
        systemCenter->postNotification(
            new SysUpdateBatteryLevelNotification(SysUpdateBatteryLevelNotification::BecameBase));
    MsgSubscriptionServices::instance().setAsBase();
    config->incSemaphore(baseModeKey(type), true);
}

void MsgSubscriptionManager::decreaseSemaphores(const MsgSubscription& s) {
    const TYPE type = std::get<msgsub::Type>(s);
    if (!isCorrection(type))
        return;
    config->decSemaphore(baseModeKey(type), true);
}

void MsgSubscriptionManager::addToConfig(const MsgSubscription& s) {
    const std::string key = elementKey(std::get<msgsub::Type>(s));
    config->addInt(key + "[@interval]", std::get<msgsub::Interval>(s));
    config->addInt(key + "[@phase]", std::get<msgsub::Phase>(s));
    config->addInt(key + "[@count]", std::get<msgsub::Count>(s));
    config->addInt(key + "[@flags]", std::get<msgsub::Flags>(s));
}

void MsgSubscriptionManager::removeFromConfig(const MsgSubscription& s) {
    config->remove(elementKey(std::get<msgsub::Type>(s)));
}

// Starts the client's epoch count again at 0, creating the entry if it is missing. It runs
// whenever RVS_RT is subscribed, and each reported RVS_RT then adds one, so three reports leave 3.
// A client without a name has no counter.
void MsgSubscriptionManager::resetEpochCounter() {
    if (clientName.empty())
        return;
    if (config->has(epochsPath)) {
        config->setInt(epochsPath, 0, true);
    } else {
        config->addInt(epochsPath, 0);
        logger.warning(fmt::format("[{}] No epochs path available! Creating.", clientName));
    }
}

void MsgSubscriptionManager::increaseEpochCounter() {
    if (clientName.empty())
        return;
    if (!config->has(epochsPath))
        logger.error(fmt::format("[{}] No epochs path available!", clientName));
    int value = 0;
    config->getInt(epochsPath, value);
    config->setInt(epochsPath, value + 1, true);
}
