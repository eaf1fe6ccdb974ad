#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notification/MsgSubscription.h"
#include "notification/NotificationCenter.h"

class ConfigUtil;

namespace Poco {
class Logger;
}

// One client's list of subscribed messages, kept in step with its stored entry, the GNSS
// module's output set (in batches), the Bluetooth generator, the base-mode use counts and its
// output-epoch counter.
class MsgSubscriptionManager {
  public:
    explicit MsgSubscriptionManager(std::string clientName);
    virtual ~MsgSubscriptionManager();
    MsgSubscriptionManager(const MsgSubscriptionManager&) = delete;
    MsgSubscriptionManager& operator=(const MsgSubscriptionManager&) = delete;

    void setClientName(std::string name);
    // Restores (true) or deletes (false) the client's stored list.
    void initialize(bool restore);
    virtual void subscribe(const MsgSubscription& s);
    virtual void unsubscribe(const MsgSubscription& s);
    void unsubscribeAll();
    std::vector<MsgSubscription> getMessages() const;
    // Hands the queued module changes over in one batch; 0 on success.
    int syncWithMosaic();
    // After each report of the stored subscription s: counts it down and counts epochs.
    virtual void onMsgReported(MsgSubscription& s);

    static const std::string& getConfigRootTag();
    static bool checkIfBluetoothMessage(util::notification::TYPE type);
    static std::string getConfigEpochsPath(const std::string& clientName);
    // The stored element of a subscription of this client.
    std::string elementKey(util::notification::TYPE type) const;

    const std::string& getClientName() const { return clientName; }
    int getChangeCounter() const { return changeCounter.load(); }
    bool isInitialized() const { return initialized; }

  protected:
    void enableMsgOnMosaic(const MsgSubscription& s);
    void disableMsgOnMosaic(const MsgSubscription& s);
    void enableBluetoothMsg(const MsgSubscription& s);
    void disableBluetoothMsg(const MsgSubscription& s);
    void increaseSemaphores(const MsgSubscription& s);
    void decreaseSemaphores(const MsgSubscription& s);
    void addToConfig(const MsgSubscription& s);
    void removeFromConfig(const MsgSubscription& s);
    void resetEpochCounter();
    void increaseEpochCounter();
    void trace(const char* operation) const;

    bool initialized = false;
    std::string clientName;
    mutable std::recursive_mutex mutex;
    std::vector<MsgSubscription> subscriptions;
    ConfigUtil* config;
    std::shared_ptr<zek::NotificationCenter> systemCenter;
    std::vector<MsgSubscription> pendingModuleChanges;
    std::string epochsPath;
    Poco::Logger& logger;
    std::atomic<int> changeCounter{0};
};
