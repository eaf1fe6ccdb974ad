/*
 * Checks how the terminal name registry hands out, refuses and withdraws names, each bound to the
 * client that holds it. Most cases use a registry of their own, filled from the test
 * configuration, with stub clients that are told apart by address alone. The last case goes
 * through the shared registry in ConfigUtil, where real ports enter and leave by construction and
 * destruction.
 */
#include <gtest/gtest.h>

#include "PortFixture.h"
#include "config/TermNames.h"

namespace {

class NamedPort : public porttest::TestPort {
  public:
    using TestPort::TestPort;
};

// The overrides do nothing because the tests only compare pointers to these objects.
struct FakeTerm : TermFeedbackIF {
    void initialize(bool) override {}
    void subscribe(const subscription_t&) override {}
    void unsubscribe(const subscription_t&) override {}
    void unsubscribeAll() override {}
    int syncWithMosaic() override { return 0; }
    const std::string& getTerm() const override { return name; }
    void writeInto(const std::string&) override {}
    std::vector<subscription_t> getMessages() override { return {}; }
    void processInto(const std::string&) override {}
    std::string name;
};

class TermNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The configuration has to be loaded before init, which fills the pool from it.
        porttest::loadConfig();
        names.init(ConfigUtil::getInstance());  // three TCP names in the test configuration
    }
    TermNames names;
    FakeTerm a, b, c, d;
};

TEST_F(TermNamesTest, PoolHandsOutSmallestFreeNameFirst) {
    EXPECT_EQ(names.getName(&a), "tcp_a");
    EXPECT_EQ(names.getName(&b), "tcp_b");
    EXPECT_EQ(names.getName(&c), "tcp_c");
    EXPECT_EQ(names.getName(&d), "");
    EXPECT_EQ(names.getClient("tcp_b"), &b);
    names.returnName("tcp_b");
    EXPECT_EQ(names.getClient("tcp_b"), nullptr);
    // With tcp_a and tcp_c still held, the returned name is the only free one, so the fourth
    // client now gets what it was refused above.
    EXPECT_EQ(names.getName(&d), "tcp_b");
}

TEST_F(TermNamesTest, RequestedNames) {
    EXPECT_EQ(names.getName("tcp_b", &a), "tcp_b");  // taken out of the pool
    EXPECT_EQ(names.getName(&b), "tcp_a");
    EXPECT_EQ(names.getName(&c), "tcp_c");
    EXPECT_EQ(names.getName("tcp_b", &d), "");  // held by another connection
    EXPECT_EQ(names.getClient("tcp_b"), &a);

    names.addSpecialClient("ser_a", &b);
    EXPECT_EQ(names.getName("ser_a", &d), "");
    names.addSpecialClient("ser_a", &d);  // the first registration stays
    EXPECT_EQ(names.getClient("ser_a"), &b);

    EXPECT_EQ(names.getName("gps_a", &d), "gps_a");  // neither free nor registered: special
    names.returnName("gps_a");
    EXPECT_EQ(names.getClient("gps_a"), nullptr);
    names.returnName("tcp_b");
    // The pool holds just tcp_b here: tcp_a and tcp_c are still out.
    EXPECT_EQ(names.getName("", &d), "tcp_b");  // empty asks for any free name
    EXPECT_EQ(names.getName(&d), "");  // gps_a did not join the pool
}

TEST_F(TermNamesTest, ReturningAnUnknownNameAddsItToThePool) {
    names.returnName("tcp_j");
    names.returnName("tcp_a");  // already free: no change
    EXPECT_EQ(names.getName(&a), "tcp_a");
    EXPECT_EQ(names.getName(&b), "tcp_b");
    EXPECT_EQ(names.getName(&c), "tcp_c");
    EXPECT_EQ(names.getName(&d), "tcp_j");
    // Four names came out, the three configured and tcp_j. A second entry for tcp_a would have
    // shown up as a repeat before this.
    EXPECT_EQ(names.getName(&d), "");
}

TEST_F(TermNamesTest, AllClientsInNameOrder) {
    FakeTerm e, f;
    names.addSpecialClient("usbh_a", &a);
    names.addSpecialClient("ser_a", &b);
    names.addSpecialClient("modem_a", &c);
    names.addSpecialClient("tcpc_a", &d);
    names.addSpecialClient("usb_a", &e);
    EXPECT_EQ(names.getName(&f), "tcp_a");
    // Plain character order: '_' sorts before letters, so tcp_a precedes tcpc_a and usb_a precedes
    // usbh_a, whatever the order of registration.
    EXPECT_EQ(names.getAllClients(), (std::vector<TermFeedbackIF*>{&c, &b, &f, &d, &e, &a}));
}

TEST_F(TermNamesTest, RemoveClientWithdrawsOnlyItsOwnEntry) {
    EXPECT_EQ(names.getName(&a), "tcp_a");
    names.returnName("tcp_a");
    EXPECT_EQ(names.getName(&b), "tcp_a");  // the name now serves another connection
    // Removal matches the client as well as the name, so a late call cannot cut off the new
    // holder.
    names.removeClient("tcp_a", &a);        // the old owner ends late
    EXPECT_EQ(names.getClient("tcp_a"), &b);
    names.removeClient("tcp_a", &b);
    EXPECT_EQ(names.getClient("tcp_a"), nullptr);
    EXPECT_EQ(names.getName(&c), "tcp_b");  // not given back to the pool
}

TEST_F(TermNamesTest, MissingCountGivesAnEmptyPool) {
    TermNames empty;
    EXPECT_EQ(empty.getName(&a), "");
}

TEST(TermNamesPortTest, PortsRegisterAndWithdrawThemselves) {
    porttest::loadConfig();
    porttest::PortWorld world;
    TermNames& registry = ConfigUtil::getInstance().termNames;
    {
        NamedPort port("ser_c");
        EXPECT_EQ(registry.getClient("ser_c"), &port);
        // A port without a name must leave no entry under the empty key.
        NamedPort unnamed("");
        EXPECT_EQ(registry.getClient(""), nullptr);
    }
    EXPECT_EQ(registry.getClient("ser_c"), nullptr);
}

}  // namespace
