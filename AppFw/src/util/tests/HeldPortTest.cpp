#include <Poco/Logger.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "util/HeldPort.h"

namespace {

// What a door that cannot be had says: another program only for an address in use, the bind's
// own failure otherwise.
TEST(HeldPort, SaysAnotherProgramOnlyForAnAddressInUse) {
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0), 8);
    struct Case {
        const char* host;
        std::uint16_t port;
        bool anotherProgram;
    } const cases[] = {
        {"127.0.0.1", taken.address().port(), true},
        {"192.0.2.1", 0, false},  // an address of no interface here: EADDRNOTAVAIL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        testsupport::LogCapture log("HeldPortTest");
        util::HeldPort::Spec spec;
        spec.door = "the test door";
        spec.host = c.host;
        spec.port = c.port;
        util::HeldPort port(spec, Poco::Logger::get("HeldPortTest"));
        EXPECT_FALSE(port.hold());
        EXPECT_EQ(log.count("the test door cannot be had ("), 1u) << log.all();
        EXPECT_EQ(log.count("another program holds it"), c.anotherProgram ? 1u : 0u) << log.all();
    }
}

}  // namespace
