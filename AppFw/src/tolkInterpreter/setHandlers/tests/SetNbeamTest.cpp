/*
 * Each test sends textual set commands for nbeam settings through run() and checks up to three
 * results: the error code in the reply, the text stored under the configuration key, and the field
 * in the global NBeamParams record. The fixture loads the configuration and clears the record
 * before a test, so state only builds up inside one test and the order of its commands matters.
 * NBeamParams is shared and guarded by NBeamParamsMutex. Tests that seed it directly do so in a
 * short block that ends before the next run() or record().
 */
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "SetConfig.h"
#include "SetFixture.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"

namespace {

using settest::errorOf;
using settest::isOk;

class SetNbeam : public settest::SetFixture {
  protected:
    // The record is a global that outlives a single test, so it is reset here under its mutex.
    // Without that, values set by one test would show up in the next one's checks.
    void SetUp() override {
        loadConfig(settest::kSetConfig);
        SetFixture::SetUp();
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.reset();
    }
    // Returns a copy made while the lock is held, so the caller can read it without the mutex. It
    // must not be called by a thread that already holds NBeamParamsMutex, because std::mutex
    // cannot be locked twice.
    static NBEAM_PARAMS record() {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        return NBeamParams;
    }
    // Turns the tail of a key into the full dotted key: pd("gain") gives "par.pos.pd.nbeam.gain",
    // the stored counterpart of the slashed command path.
    static std::string pd(const std::string& rest) { return "par.pos.pd.nbeam." + rest; }
};

TEST_F(SetNbeam, ValuesGoToTheKeyInTheirFormThenToTheRecord) {
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/gain,12.34567")));
    // The key holds five significant digits, so 12.34567 becomes 12.346 and 3 becomes 3.0000,
    // while the record keeps the full value.
    EXPECT_EQ(stored(pd("gain")), "12.346");
    EXPECT_EQ(record().gain, 12.34567);
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/pen,3")));
    EXPECT_EQ(stored(pd("pen")), "3.0000");
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/clb/nsite,261.7")));
    // The fraction is cut, not rounded: 261.7 is stored as 261. The record's field keeps only the
    // low eight bits, 261 - 256 = 5, so key and record differ here.
    EXPECT_EQ(stored(pd("clb.nsite")), "261");
    EXPECT_EQ(record().clbNsite, 5);
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/velsubst,on")));
    EXPECT_EQ(stored(pd("velsubst")), "on");
    EXPECT_TRUE(record().velsubst);
    // A switch refuses a number and a number refuses a switch word, both with error 1, and the
    // stored gain stays as it was.
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/velsubst,1")), 1);
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/gain,on")), 1);
    EXPECT_EQ(stored(pd("gain")), "12.346");

    // Enumerated: the value's text against the key's word list, the index to the record.
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/port,\"usbh\"")));
    EXPECT_EQ(stored(pd("port")), "usbh");
    EXPECT_EQ(record().port, 1);
    // The index itself is not accepted as input, although "usbh" has index 1, and the word must
    // match in case.
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/port,1")), 5);
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/port,\"USBH\"")), 5);
    EXPECT_EQ(stored(pd("port")), "usbh");

    // Mode and id reach the aid after the write; the id's record field is the aid's to set.
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/mode,on")));
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/id,\"rcv\"")));
    // The whole call list is compared, so the order counts and no earlier command in this test may
    // have called an owner. The id arrives as 4 while the record still reads 5.
    EXPECT_EQ(owners->calls, (std::vector<std::string>{"nbeam mode", "nbeam id 4"}));
    EXPECT_EQ(stored(pd("id")), "rcv");
    EXPECT_TRUE(record().mode);
    EXPECT_EQ(record().id, 5);
}

TEST_F(SetNbeam, ListsAndTheTwoAngleForms) {
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/angles,{1,2.5,-3}")));
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/rollpitchyaw,{4,5,6}")));
    for (int i = 0; i < 3; ++i) {
        // Setting rollpitchyaw zeroes the angles given just before, in the keys and in the record,
        // so only one of the two forms holds values at a time.
        EXPECT_EQ(stored(pd("angles._" + std::to_string(i))), "0.0000");
        EXPECT_EQ(record().angles[i], 0.0);
        EXPECT_EQ(record().rollpitchyaw[i], 4.0 + i);
    }
    EXPECT_EQ(stored(pd("rollpitchyaw._2")), "6.0000");
    // A list of the wrong length or with an element of the wrong kind is refused whole. The roll
    // still reading 4.0000 afterwards shows that a refused angles list does not clear the other
    // form either.
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/angles,{7,8}")), 7);
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/angles,{7,8,\"x\"}")), 7);
    EXPECT_EQ(stored(pd("rollpitchyaw._0")), "4.0000");

    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/wait,{5,90.5}")));
    EXPECT_EQ(stored(pd("wait._1")), "90.500000");
    EXPECT_EQ(record().wait[1], 90.5);

    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/list,{on,on,on,on}")));
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/list/2,off")));
    // The four switches are packed into bits and the path counts from 1: all on is 15, and
    // switching off element 2 clears bit 1, which leaves 13.
    EXPECT_EQ(record().list, 13);
    EXPECT_EQ(stored(pd("list._2")), "off");
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/list,{off,off}")), 7);
    // The first two elements are valid, yet nothing of the list is applied once the third turns
    // out to be a number.
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/list,{off,off,1,off}")), 1);
    EXPECT_EQ(stored(pd("list._1")), "on");
    EXPECT_EQ(record().list, 13);

    // Paths that lead to no setting give error 3: list elements outside 1 to 4, a site index past
    // 9, a name that is not an index, an unknown leaf, and a segment below a leaf.
    for (const char* line : {"set,/par/pos/pd/nbeam/list/5,on", "set,/par/pos/pd/nbeam/list/0,on",
                             "set,/par/pos/pd/nbeam/clb/start/10,on", "set,/par/pos/pd/nbeam/clb/sigma/x,1",
                             "set,/par/pos/pd/nbeam/nothere,1", "set,/par/pos/pd/nbeam/gain/x,1"}) {
        EXPECT_EQ(errorOf(run(line)), 3) << line;
    }
}

TEST_F(SetNbeam, SensorSelectorAndBridging) {
    // A whole number outside the range gives 5, while a value of the wrong kind gives 7, and that
    // includes 2.0 although it equals a valid selector.
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/sensid,3")), 5);
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/sensid,-1")), 5);
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/sensid,\"two\"")), 7);
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/nbeam/sensid,2.0")), 7);
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/sensid,2")));
    EXPECT_EQ(sensorIdMc.load(), 2);
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/sensid,\"0,000\"")));
    EXPECT_EQ(sensorIdMc.load(), 0);

    {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        // Seeds a jump so that the two switch positions can be told apart: on leaves it alone, off
        // sets jumpNid to 999 and the value to zero.
        NBeamParams.jumpNid = 1;
        NBeamParams.jumpValue = 1.5f;
    }
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/bridging,on")));
    EXPECT_EQ(record().jumpNid, 1);
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/bridging,off")));
    EXPECT_EQ(record().jumpNid, 999);
    EXPECT_EQ(record().jumpValue, 0.0f);
}

TEST_F(SetNbeam, CalibrationActsOnTheActiveTransmitter) {
    // The aid index counts from 0, and so do the record's rows, but the key's transmitter part
    // counts from 1: index 0 is clbSigma[0] and sigma_v._1.
    owners->aid = 0;
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/clb/sigma/3,0.02")));
    // The command gives a standard deviation and its square is kept: 0.02 * 0.02 = 0.0004, stored
    // with eight decimals.
    EXPECT_EQ(stored(pd("clb.sigma_v._1._3")), "0.00040000");
    EXPECT_FLOAT_EQ(record().clbSigma[0][3], 0.0004f);
    // Nothing stored for a value whose variance no single-precision mirror holds.
    for (const char* line : {"set,/par/pos/pd/nbeam/clb/sigma/3,1e400", "set,/par/pos/pd/nbeam/clb/sigma/3,-1e400",
                             "set,/par/pos/pd/nbeam/clb/sigma/3,1e20", "set,/par/pos/pd/nbeam/clb/sigma/3,on",
                             "set,/par/pos/pd/nbeam/clb/sigma/3,\"x\""}) {
        EXPECT_EQ(errorOf(run(line)), 7) << line;
        EXPECT_EQ(stored(pd("clb.sigma_v._1._3")), "0.00040000") << line;
        EXPECT_FLOAT_EQ(record().clbSigma[0][3], 0.0004f) << line;
    }
    // The sign is lost in the square, so -3 is accepted and stored as 9.
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/clb/sigma/4,-3")));
    EXPECT_EQ(stored(pd("clb.sigma_v._1._4")), "9.00000000");

    owners->aid = 2;
    {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        for (unsigned s = 0; s < nbeam::kSiteCount; ++s) {
            NBeamParams.clbNumc[2][s] = 50;
            NBeamParams.siteXyz[2][s][0] = 1.0;
            NBeamParams.clbStatus[2][s] = true;
        }
        // A count on another transmitter, seeded to show that the reset clears the active row
        // only.
        NBeamParams.clbNumc[1][0] = 9;
        NBeamParams.slfXyz[2][1] = 3.0;
    }
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/clb/reset,off")));
    EXPECT_EQ(record().clbNumc[2][4], 50);
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/clb/reset,on")));
    // One copy is taken so that all the checks below look at the same state of the record.
    const NBEAM_PARAMS cleared = record();
    for (unsigned s = 0; s < nbeam::kSiteCount; ++s) {
        EXPECT_EQ(cleared.clbNumc[2][s], 0);
        EXPECT_EQ(cleared.siteXyz[2][s][0], 0.0);
        EXPECT_FALSE(cleared.clbStatus[2][s]);
        // The reset leaves a small non-zero sigma here, unlike the start of a single site further
        // down, which sets it to 0.
        EXPECT_EQ(cleared.clbSigma[2][s], 1e-8f);
    }
    EXPECT_EQ(cleared.slfXyz[2][1], 0.0);
    EXPECT_EQ(cleared.clbNumc[1][0], 9);
    // The whole record was saved.
    EXPECT_EQ(stored(pd("clb.numc_v._2._0")), "9");
    EXPECT_EQ(stored(pd("clb.numc_v._3._4")), "0");

    {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        NBeamParams.clbNumc[2][6] = 40;
        NBeamParams.clbSigma[2][6] = 0.5f;
    }
    // Starting a site stores the switch, sets its flag and drops the count and sigma gathered for
    // that site.
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/clb/start/6,on")));
    EXPECT_EQ(stored(pd("clb.start_v._3._6")), "on");
    EXPECT_TRUE(record().clbStart[2][6]);
    EXPECT_EQ(record().clbNumc[2][6], 0);
    EXPECT_EQ(record().clbSigma[2][6], 0.0f);
    EXPECT_TRUE(isOk(run("set,/par/pos/pd/nbeam/clb/run,on")));
    EXPECT_EQ(stored(pd("clb.run_v._3")), "on");
    EXPECT_TRUE(record().clbRun[2]);
}

TEST_F(SetNbeam, ReferencePositionsInBothForms) {
    const std::string ref = "par.ref.nbeam.";
    EXPECT_TRUE(isOk(run("set,/par/ref/nbeam/1/xyz/fix,{W84,0,0,0}")));
    // The earth's centre converts to latitude and longitude 0 with a height of minus the WGS84
    // equatorial radius. The geo form refuses that same height, so its height limit does not apply
    // to positions given as xyz.
    EXPECT_EQ(stored(ref + "_1.geo.fix"), "{W84,N00d00m00.000000s,E000d00m00.000000s,-6378137.0000}");
    EXPECT_EQ(errorOf(run("set,/par/ref/nbeam/1/geo/fix,{W84,N0,E0,-6378137}")), 5);

    EXPECT_TRUE(isOk(run("set,/par/ref/nbeam/site/4/9/geo,{W84,x5530.5N,W033d30m,100}")));
    // The x form packs degrees and minutes together: 5530.5 is 55 degrees and 30.5 minutes, hence
    // 55d30m30s. Seconds left out count as 0.
    EXPECT_EQ(stored(ref + "site._4._9.geo"), "{W84,N55d30m30.000000s,W033d30m00.000000s,+100.0000}");
    EXPECT_TRUE(isOk(run("set,/par/ref/nbeam/site/4/8/geo,{W84,S33d30m,x03330.5,-2}")));
    // Without a hemisphere letter, x03330.5 in the longitude place is read as east.
    EXPECT_EQ(stored(ref + "site._4._8.geo"), "{W84,S33d30m00.000000s,E033d30m30.000000s,-2.0000}");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(stored(ref + "site._4._9.xyz").rfind("{W84,+", 0), 0u);
    // The transmitter in the path counts from 1 and the site from 0, so site/4/9 is siteXyz[3][9].
    EXPECT_NE(record().siteXyz[3][9][0], 0.0);

    // Error 7 marks text that does not parse as a position, 5 a readable value beyond its limit or
    // outside the word list, and 3 a path without a setting: transmitters run from 1 to 4 and
    // sites from 0 to 9.
    const std::pair<const char*, int> refused[] = {
        {"set,/par/ref/nbeam/site/1/0/geo,{W84,N91d,E0,0}", 7},
        {"set,/par/ref/nbeam/site/1/0/geo,{W84,N1d,E0,20000.5}", 5},
        {"set,/par/ref/nbeam/site/1/0/geo,{w84,N1d,E0,0}", 7},
        {"set,/par/ref/nbeam/site/1/0/xyz,{W84,0,0}", 7},
        {"set,/par/ref/nbeam/site/1/0/xyz,{W84,0,0,10000001}", 5},
        {"set,/par/ref/nbeam/site/5/0/xyz,{W84,0,0,0}", 3},
        {"set,/par/ref/nbeam/site/1/10/xyz,{W84,0,0,0}", 3},
        {"set,/par/ref/nbeam/0/xyz/fix,{W84,0,0,0}", 3},
        {"set,/par/ref/nbeam/vrms,1", 3},
        {"set,/par/ref/nbeam/cur,\"none\"", 5},
    };
    for (const auto& [line, error] : refused) {
        EXPECT_EQ(errorOf(run(line)), error) << line;
    }

    EXPECT_TRUE(isOk(run("set,/par/ref/nbeam/cur,\"fix\"")));
    EXPECT_EQ(record().cur, 1);

    // The jump value goes with a new position of the transmitter it was bridged onto.
    ConfigUtil::getInstance().setString(ref + "jumpValue", "1.5000", true);
    {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        // jumpNid counts from 0, so 2 means transmitter 3. Moving transmitter 2 must leave the
        // jump value alone, and moving transmitter 3 must clear it in both the key and the record.
        NBeamParams.jumpNid = 2;
        NBeamParams.jumpValue = 1.5f;
    }
    EXPECT_TRUE(isOk(run("set,/par/ref/nbeam/2/xyz/fix,{W84,1,2,3}")));
    EXPECT_EQ(stored(ref + "jumpValue"), "1.5000");
    EXPECT_EQ(record().fixXyz[1][2], 3.0);
    EXPECT_TRUE(isOk(run("set,/par/ref/nbeam/3/xyz/fix,{W84,1,2,3}")));
    EXPECT_NE(stored(ref + "jumpValue"), "1.5000");
    EXPECT_EQ(record().jumpValue, 0.0f);
}

}  // namespace
