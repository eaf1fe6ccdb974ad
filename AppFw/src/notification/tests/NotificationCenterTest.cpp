#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/NObserver.h>
#include <Poco/Observer.h>
#include <gtest/gtest.h>

#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"

namespace {

using Seen = std::vector<std::string>;

// Writes its name into a shared log at each delivery and runs an action of the test's.
struct Receiver {
    std::string name;
    Seen* seen;
    std::function<void()> action;
    void on(const Poco::AutoPtr<MsgNotification>& n) {
        seen->push_back(name + ":" + n->getMessage());
        if (action)
            action();
    }
};

using Watch = KindObserver<Receiver, MsgNotification>;

Poco::AutoPtr<MsgNotification> message(const std::string& text) {
    return new MsgNotification(util::notification::TYPE(200), text, Poco::Timestamp(0));
}

}  // namespace

TEST(NotificationCenter, DeliversInTheOrderAddedAndCountsAddsAndRemoves) {
    zek::NotificationCenter centre;
    Seen seen;
    Receiver a{"a", &seen, {}}, b{"b", &seen, {}}, c{"c", &seen, {}};
    EXPECT_FALSE(centre.hasObservers());
    centre.addObserver(Watch(a, &Receiver::on));
    centre.addObserver(Poco::NObserver<Receiver, MsgNotification>(b, &Receiver::on));
    centre.addObserver(Watch(c, &Receiver::on));
    EXPECT_EQ(centre.countObservers(), 3u);
    EXPECT_FALSE(centre.hasObserver(Watch(b, &Receiver::on))) << "another observer class is not equal";
    EXPECT_TRUE(centre.hasObserver(Poco::NObserver<Receiver, MsgNotification>(b, &Receiver::on)));
    centre.postNotification(message("1"));
    centre.removeObserver(Watch(a, &Receiver::on));
    // Removing what is not there changes nothing.
    centre.removeObserver(Watch(a, &Receiver::on));
    centre.postNotification(message("2"));
    EXPECT_EQ(seen, (Seen{"a:1", "b:1", "c:1", "b:2", "c:2"}));
    EXPECT_EQ(centre.countObservers(), 2u);
    EXPECT_FALSE(centre.hasObserver(Watch(a, &Receiver::on)));
    EXPECT_THROW(centre.postNotification(nullptr), Poco::NullPointerException);
}

// A handler that changes the list changes what later posts see; the post under way keeps its
// list, but an observer removed from it is handed nothing more.
TEST(NotificationCenter, AHandlerAddingOrRemovingObserversAffectsOnlyWhatFollows) {
    zek::NotificationCenter centre;
    Seen seen;
    Receiver late{"late", &seen, {}}, victim{"victim", &seen, {}};
    Receiver first{"first", &seen, {}};
    bool once = true;
    first.action = [&] {
        if (!once)
            return;
        once = false;
        centre.addObserver(Watch(late, &Receiver::on));
        centre.removeObserver(Watch(victim, &Receiver::on));
        // A handler posting again on its own centre sees the list as it is now.
        centre.postNotification(message("inner"));
    };
    centre.addObserver(Watch(first, &Receiver::on));
    centre.addObserver(Watch(victim, &Receiver::on));
    centre.postNotification(message("outer"));
    centre.postNotification(message("next"));
    EXPECT_EQ(seen, (Seen{"first:outer", "first:inner", "late:inner", "first:next", "late:next"}));
}

// Removal from another thread returns only once a delivery in flight has ended, and none
// follows it, however often posts and removals cross.
TEST(NotificationCenter, RemovalWaitsForTheDeliveryInFlightAndNoneFollows) {
    zek::NotificationCenter centre;
    struct Slow {
        std::atomic<bool> inside{false};
        std::atomic<bool> removed{false};
        std::atomic<int> afterRemoval{0};
        void on(const Poco::AutoPtr<MsgNotification>&) {
            inside = true;
            if (removed)
                ++afterRemoval;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            inside = false;
        }
    };
    for (int round = 0; round < 50; ++round) {
        Slow slow;
        centre.addObserver(KindObserver<Slow, MsgNotification>(slow, &Slow::on));
        std::atomic<bool> stop{false};
        std::thread poster([&] {
            while (!stop)
                centre.postNotification(message("x"));
        });
        while (!slow.inside)
            std::this_thread::yield();
        centre.removeObserver(KindObserver<Slow, MsgNotification>(slow, &Slow::on));
        slow.removed = true;
        EXPECT_FALSE(slow.inside.load());
        stop = true;
        poster.join();
        EXPECT_EQ(slow.afterRemoval.load(), 0);
    }
}
