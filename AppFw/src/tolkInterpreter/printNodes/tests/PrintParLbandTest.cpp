// /par/lband and /par/vps/dec: the L-band receiver's settings and status, the decoder's beams
// and the correction service's station lists.
#include <string>

#include <Poco/Util/Application.h>
#include <gtest/gtest.h>

#include "LinkedNodesConfig.h"
#include "TestTerminal.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "tolkInterpreter/printNodes/PrintParLband.h"

namespace {

class PrintParLband : public ::testing::Test {
  protected:
    // The application takes over the subsystem here, while the fixture keeps the plain pointer to
    // reach the receiver and the correction service.
    void SetUp() override {
        linkedtest::loadConfig();
        app.addSubsystem(positioning);
    }
    std::string answer(const std::string& path, int verbose = 0) { return linkedtest::printed(term, path, verbose); }
    LBAND::LBandReceiver& receiver() { return *positioning->getLBandReceiver(); }

    // Poco's Application has a protected destructor, so only a derived type can be a member of the
    // fixture.
    struct App : Poco::Util::Application {};
    App app;
    PositioningCorrectionSubsystem* positioning = new PositioningCorrectionSubsystem;  // owned by the application
    TestTerminal term;
};

}  // namespace

// Keys come in alphabetical order. The sid and scrv of a satellite are four hexadecimal digits,
// while the sid under stat is printed as a plain 0.
TEST_F(PrintParLband, SettingsAndStatusInKeyOrder) {
    EXPECT_EQ(answer("/par/lband", 1),
              "0:={checkinterval=0,crypt=off,cursat={freq=0,scrv=0000,sid=0000,srate=609},sat=,satlist={},"
              "selectedsat=,service=none,srchspan=0,stat={ber=0,cfreq=0,lock=off,sid=0,snr=0.000000,sq=0.000000},"
              "stream=off,usersat={freq=0,scrv=0000,sid=0000,srate=609}}");
    EXPECT_EQ(answer("/par/lband/satlist", 1), "0:={}");
    // The service leaf ignores a path that goes on below it; an unknown name directly under lband
    // is refused with 3.
    EXPECT_EQ(answer("/par/lband/service/any"), "0:none");
    EXPECT_EQ(answer("/par/lband/other"), "3:");
}

TEST_F(PrintParLband, UserSatelliteAndService) {
    receiver().setServicePar(LBAND::SERVICE_TERRA);
    receiver().setCustomSIDPar(0xAB);
    receiver().setCustomScramblerVectorPar(0x1F2);
    receiver().setCustomSymbolRatePar(LBAND::SYMBOL_RATE_9752);
    receiver().setCustomFrequencyPar(1545865000);
    char user[] = "user";
    receiver().setSatellitePar(user);
    receiver().useCrypt = true;
    EXPECT_EQ(answer("/par/lband/service"), "0:terra");
    // Hexadecimal values are padded to four digits in lower case: 0xAB prints as 00ab and 0x1F2 as
    // 01f2. The symbol rate prints as the rate itself, 9752.
    EXPECT_EQ(answer("/par/lband/usersat", 1), "0:={freq=1545865000,scrv=01f2,sid=00ab,srate=9752}");
    // One call of setSatellitePar shows in both sat and selectedsat.
    EXPECT_EQ(answer("/par/lband/sat"), "0:user");
    EXPECT_EQ(answer("/par/lband/selectedsat"), "0:user");
    EXPECT_EQ(answer("/par/lband/crypt"), "0:on");
    receiver().setCustomSymbolRatePar(static_cast<LBAND::SymbolRateEnum>(5));
    // This 5 is the error number, as it stands before the colon; a printed value would read "0:5".
    // The service below treats an unmatched value differently and falls back to none.
    EXPECT_EQ(answer("/par/lband/usersat/srate"), "5:");
    receiver().setServicePar(static_cast<LBAND::ServiceEnum>(1));
    EXPECT_EQ(answer("/par/lband/service"), "0:none");
}

TEST_F(PrintParLband, StationLists) {
    // As the service loads them once its decoder has opened (here it has not: the lists stay).
    positioning->getVeriposService()->config().loadStation(1);
    positioning->getVeriposService()->config().loadStation(2);
    // Station lists are printed between quotes, so an empty list is a pair of quotes and not an
    // error.
    EXPECT_EQ(answer("/par/vps/dec/sts/1"), "0:\"1234+5678\"");
    EXPECT_EQ(answer("/par/vps/dec/sts/2"), "0:\"\"");
    // A path that goes on below a station number is ignored.
    EXPECT_EQ(answer("/par/vps/dec/sts/1/any"), "0:\"1234+5678\"");
    EXPECT_EQ(answer("/par/vps/dec", 1), "0:={bubble=off,sts={1=\"1234+5678\",2=\"\"}}");
}
