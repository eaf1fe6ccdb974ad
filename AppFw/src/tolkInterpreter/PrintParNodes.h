#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "tolkInterpreter/TolkPathBase.h"

class ConfigUtil;

namespace MCU {
class DeviceStatus;
}

namespace tolk::remote::print {

// The MCU, or null while its link cannot be set up (the next call tries again).
MCU::DeviceStatus* mcuDevice();

// /par/rcv: the receiver's identifier, running time and the versions of its parts.
class TPBParRcv : public TolkPathBase {
  public:
    TPBParRcv();
};
class TPBParRcvVer : public TolkPathBase {
  public:
    TPBParRcvVer();
};
// The GNSS module's identification, asked anew by every leaf.
class TPBParRcvVerGnss : public TolkPathBase {
  public:
    TPBParRcvVerGnss();
};
int PrintParRcvId(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParRcvUptime(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParRcvVerMain(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParRcvVerPwrFw(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParRcvVerPwrHw(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int ParRcvVerImuSn(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int ParRcvVerImuHw(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int ParRcvVerImuFw(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParRcvGnssFw(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParRcvGnssRx(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParRcvGnssSn(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParRcvGnssHw(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);

// A node below /par/out whose children are streams: the configuration children of its key, each
// one stream, or a family of streams one per grandchild (ser/a, ntrip/1).
class TPBParOutStreamBase : public TolkPathBase {
  public:
    explicit TPBParOutStreamBase(const std::string& path);
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) override;
    virtual std::string getStreamInfo(const std::string& path, TermFeedbackIF& term, const TolkVerboseState& state,
                                      const std::string& msg);
    virtual std::string listStream(const std::string& path, TermFeedbackIF& term);

    int iterateStreams(const std::string& key, std::ostream& os, const std::function<void(const std::string&)>& fn);
    // A port of two elements followed by a message type or a stored subscription (ser/a/rvs/PG).
    bool hasPortMesInPath(const std::string& path, std::string& port, std::string& msg, ConfigUtil* config);

  protected:
    std::string _kind;  // "dev" or "cur"
};

// /par/out/X/dev, /par/out/X/cur: one setting value per stream.
class TPBParOutSubItemStream : public TPBParOutStreamBase {
  public:
    using TPBParOutStreamBase::TPBParOutStreamBase;
    std::string getStreamInfo(const std::string& path, TermFeedbackIF& term, const TolkVerboseState& state,
                              const std::string& msg) override;
    std::string listStream(const std::string& path, TermFeedbackIF& term) override;
};

// /par/out/X: a setting group.
class TPBParOutSub : public TolkPathBase {
  public:
    explicit TPBParOutSub(const std::string& path);
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) override;

  private:
    int joined(const std::string& rest, std::string& out, bool names,
               const std::function<int(TolkPathBase&, const std::string&, std::string&)>& childOp,
               const std::function<int(const std::string&, std::string&)>& selfOp);
    std::string _key;
};

bool isMsgType(const std::string& text);

// /par/out/dev and /par/out/cur: the messages each port's terminal outputs.
class TPBParOutStream : public TPBParOutStreamBase {
  public:
    using Subscription = std::tuple<util::notification::TYPE, int, int, int, unsigned short>;
    using TPBParOutStreamBase::TPBParOutStreamBase;
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    std::string getStreamInfo(const std::string& path, TermFeedbackIF& term, const TolkVerboseState& state,
                              const std::string& msg) override;
    std::string listStream(const std::string& path, TermFeedbackIF& term) override;

    bool pathToClientMsg(const std::string& path, std::string& client, std::string& msg) const;
    static std::string getMessagesInfoForClient(const std::string& client, bool withNames, const std::string& msg);
    static std::string listMessagesForClient(const std::string& client);
    static std::ostream& msgToStream(std::ostream& os, const Subscription& record);
};

// /par/out
class TPBParOut : public TolkPathBase {
  public:
    using Op = std::function<int(TolkPathBase&, const std::string&, std::string&)>;
    TPBParOut();
    int CommonOutput(const std::string& rest, bool withNames, std::string& out, const Op& childOp, const Op& selfOp);
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) override;
};

}  // namespace tolk::remote::print

namespace tolk::remote::print {

// /par/ajm: the module's wide-band interference mitigation.
class TPBParAjmWb : public TolkPathBase {
  public:
    TPBParAjmWb();
};
int PrintParAjmWb(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);

// /par/cmr: the module's CMR base station settings.
class TPBParCmr : public TolkPathBase {
  public:
    TPBParCmr();
};
int PrintParCmrBaseStid(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
int PrintParCmrBaseDesc(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);

// /par/raw: the module's multipath mitigation of code and carrier.
class TPBParRaw : public TolkPathBase {
  public:
    TPBParRaw();
};
int TPBParRawCorrCaCode(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
int TPBParRawCorrCaCarrier(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                           std::string& out);

// /par/rtcm: the RTCM 2 station identifier from the module, versions and text from the settings.
class TPBParRtcmv2 : public TolkPathBase {
  public:
    TPBParRtcmv2();
};
int PrintParRtcmBaseStid(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                         std::string& out);
int PrintParRtcmRoverVer(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                         std::string& out);
int PrintParRtcmBaseVer(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
int PrintParRtcmBaseTextGps(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out);

}  // namespace tolk::remote::print

#include <array>

namespace tolk::remote::print {

// /par/sess: the programmed jobs, read when each node is made.
class TPBParSess : public TolkPathBase {
  public:
    TPBParSess();
    static const std::array<std::string, 16> jobIdStrs;
    static const std::string kYes;
    static const std::string kNo;
    static const std::string& GetSessBoolYNValue(const std::string& keyFormat, unsigned index);
};
class TPBParSessActive : public TolkPathBase {
  public:
    TPBParSessActive();
};
class TPBParSessCmd : public TolkPathBase {
  public:
    TPBParSessCmd();
};
class TPBParSessJob : public TolkPathBase {
  public:
    TPBParSessJob();
};
class TPBParSessJobStuff : public TolkPathBase {
  public:
    TPBParSessJobStuff(const std::string& path, const std::string& job);
};
class TPBParSessStatActive : public TolkPathBase {
  public:
    TPBParSessStatActive();
};
class TPBParSessStatCount : public TolkPathBase {
  public:
    TPBParSessStatCount();
};
class TPBParSessStatTime : public TolkPathBase {
  public:
    TPBParSessStatTime();
};
std::string getSessStatTimeCurr();
std::string getSessStatTimeNext();
std::string getSessStatTimeDelta();
// The seconds of the GPS week as "curr" prints them, the first day being day 1.
std::string sessTimeOfWeekText(std::uint32_t millisecondOfWeek);

}  // namespace tolk::remote::print

namespace tolk::remote::print {

// /par/cmd: each data logger's file-name prefix.
class TPBParCmd : public TolkPathBase {
  public:
    TPBParCmd();
};
int PrintParCmdPrefix(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out,
                      const std::string& leafPath, const std::string& id);

// /par/log: the rotations left, logger a's rotation period, and every logger's path, whether it
// is on (started) and whether it records, from one table built once per process.
class TPBParLog : public TolkPathBase {
  public:
    TPBParLog();
};
int PrintParLogRotCount(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
int PrintExpandedPathFromXmlPath(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                                 std::string& out, const std::string& key);
// "on" or "off": logger `id` is on (`recording` false), or records (`recording` true).
// The message set logger `id` records: the one em gave it (which is not stored), else the stored one.
int PrintParLogMsgset(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                      std::string& out, const std::string& id);
int PrintParLogState(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                     std::string& out, const std::string& id, bool recording);

}  // namespace tolk::remote::print

namespace tolk::remote::print {

// /par/bt: the local Bluetooth device, the stack's state, the client and service a's position.
class TPBParBt : public TolkPathBase {
  public:
    TPBParBt();
};
class TPBParBtDevice : public TolkPathBase {
  public:
    TPBParBtDevice();
};
class TPBParBtCur : public TolkPathBase {
  public:
    TPBParBtCur();
};
class TPBParBtClient : public TolkPathBase {
  public:
    TPBParBtClient();
};
class TPBParBtSvc : public TolkPathBase {
  public:
    TPBParBtSvc();
};
int ParBtDeviceAddr(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int ParBtDeviceTxPower(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                       std::string& out);
int ParBtCurState(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int ParBtClientEnable(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParBtSvcAPosGeo(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                         std::string& out);
int PrintBtPersistent(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out,
                      const std::string& key);
// A secret's leaf: never a text, whatever its configuration node carries.
int PrintSecret(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
// Cuts the trailing characters of the set; a text made only of them stays as it is.
void trimTrailing(std::string& text, const std::string& set);

}  // namespace tolk::remote::print

namespace tolk::remote::print {

// /par/wlan: mode, the MAC of the interface in use, access-point settings, client address, country.
class TPBParWlan : public TolkPathBase {
  public:
    TPBParWlan();
};
class TPBParWlanAp : public TolkPathBase {
  public:
    TPBParWlanAp();
};
class TPBParWlanClient : public TolkPathBase {
  public:
    TPBParWlanClient();
};
int ParWlanMode(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int ParWlanMac(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int ParWlanCountry(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int ParWlanClientAddr(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
std::string getyWlanIface();

}  // namespace tolk::remote::print

namespace tolk::remote::print {

// /par/pwr: batteries, charger, power source, USB power delivery and the radios' power lines,
// read live from the MCU and the GPIO files.
class TPBParPwr : public TolkPathBase {
  public:
    TPBParPwr();
};
class TPBParPwrCharge : public TolkPathBase {
  public:
    TPBParPwrCharge();
};
class TPBParPwrPbBat : public TolkPathBase {
  public:
    TPBParPwrPbBat();
};
class TPBParPwrPBCell : public TolkPathBase {
  public:
    TPBParPwrPBCell();
};
#define ZEK_PWR_PRINTER(name) \
    int name(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
ZEK_PWR_PRINTER(PrintParPwrChdc)
ZEK_PWR_PRINTER(PrintParPwrCurMode)
ZEK_PWR_PRINTER(PrintParPwrExt)
ZEK_PWR_PRINTER(PrintParPwrUpdInfo)
ZEK_PWR_PRINTER(PrintParPwrUpdPdo)
ZEK_PWR_PRINTER(PrintParPwrUpdVbus)
ZEK_PWR_PRINTER(PrintParPwrPowerOn)
ZEK_PWR_PRINTER(PrintParPwrUHF)
ZEK_PWR_PRINTER(PrintParPwrChargeBat)
ZEK_PWR_PRINTER(PrintParPwrChargeCurbat)
ZEK_PWR_PRINTER(PrintParPwrCapA)
ZEK_PWR_PRINTER(PrintParPwrCapB)
ZEK_PWR_PRINTER(PrintParPwrTempA)
ZEK_PWR_PRINTER(PrintParPwrTempB)
ZEK_PWR_PRINTER(PrintParPbCellState)
#undef ZEK_PWR_PRINTER
// The power-delivery information bytes and EEPROM date as "pb/upd/info" prints them (no quotes).
std::string pdInfoText(const std::array<unsigned char, 48>& info, const std::string& date);
// A battery temperature in whole degrees, toward zero, the sign kept below zero.
std::string wholeDegrees(float celsius);
// The external supply's volts from the VBUS code and the negotiated millivolts.
double externalVolts(unsigned vbusCode, unsigned millivolts);

}  // namespace tolk::remote::print

#include "imuSubsystem/ImuSensorReader.h"

namespace tolk::remote::print {

// /par/imu: the calibration and the statistics of the IMU's and the inclinometer's streams.
class TPBParImu : public TolkPathBase {
  public:
    TPBParImu();
};
class TPBParImuCalib : public TolkPathBase {
  public:
    TPBParImuCalib();
};
class TPBParImuTest : public TolkPathBase {
  public:
    TPBParImuTest();
};
int ParImuTestImu(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out,
                  ImuSensorReader::ImuDataSource source, const std::string& name);
// One leaf of a source's statistics; empty before the source's first sample.
int formatImuDebugLeaf(const ImuSensorReader::ImuDebugInfo& info, const std::string& name, std::string& out);
#define ZEK_IMU_PRINTER(name) \
    int name(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
ZEK_IMU_PRINTER(ParImuCalibUsrbias)
ZEK_IMU_PRINTER(ParImuCalibPassport)
ZEK_IMU_PRINTER(ParImuCalibState)
ZEK_IMU_PRINTER(ParImuCalibError)
ZEK_IMU_PRINTER(ParImuCalibCfgMode)
ZEK_IMU_PRINTER(ParImuCalibCfgLat)
ZEK_IMU_PRINTER(ParImuCalibCfgAlt)
ZEK_IMU_PRINTER(ParImuCalibCfgRotang)
ZEK_IMU_PRINTER(ParImuCalibCfgDate)
ZEK_IMU_PRINTER(ParImuCalibCfgTime)
ZEK_IMU_PRINTER(ParImuCalibPspInit)
#undef ZEK_IMU_PRINTER

}  // namespace tolk::remote::print

namespace tolk::remote::print {

// /par/board/clock/corr: the active and the reference record of the board clock correction.
class TPBParBoard : public TolkPathBase {
  public:
    TPBParBoard();
};
class TPBParBoardClockCorrections : public TolkPathBase {
  public:
    TPBParBoardClockCorrections();
};
class TPBClockCorrectionsData : public TolkPathBase {
  public:
    explicit TPBClockCorrectionsData(const std::string& record);
};

}  // namespace tolk::remote::print

#include <memory>

namespace tolk::remote::print {

// A constellation's satellites as the module tracks them ("gst"), one flag per number, read
// when the node is made.
class TPBxsat : public TolkPathBase {
  public:
    TPBxsat(const std::string& path, int first, int last, char letter);
    static int PrintSatX(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                         std::string& out, const bool& flag);

  private:
    std::unique_ptr<bool[]> _flags;
};
// The GLONASS slots 1 to 30 and channels -7 to 13 from the settings.
class TPBxGloSat : public TolkPathBase {
  public:
    explicit TPBxGloSat(const std::string& path);
    static int PrintGloSatX(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out, const bool& flag);

  private:
    std::unique_ptr<bool[]> _flags;
};
class TPBxGloFcn : public TolkPathBase {
  public:
    explicit TPBxGloFcn(const std::string& path);
    static int PrintGloFcnX(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out, const bool& flag);

  private:
    std::unique_ptr<bool[]> _flags;
};

// /par/lock: the signals and satellites the module tracks, each leaf asking it anew.
#define ZEK_LOCK_NODE(name) \
    class name : public TolkPathBase { \
      public: \
        name(); \
    };
ZEK_LOCK_NODE(TPBLock)
ZEK_LOCK_NODE(TPBLockGPS)
ZEK_LOCK_NODE(TPBLockGlo)
ZEK_LOCK_NODE(TPBLockGalileo)
ZEK_LOCK_NODE(TPBLockBeidou)
ZEK_LOCK_NODE(TPBLockQzss)
ZEK_LOCK_NODE(TPBLockWaas)
ZEK_LOCK_NODE(TPBLockIrnss)
#undef ZEK_LOCK_NODE
#define ZEK_LOCK_PRINTER(name) \
    int name(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
ZEK_LOCK_PRINTER(PrintParLockNotvis)
ZEK_LOCK_PRINTER(PrintParLockElm)
ZEK_LOCK_PRINTER(PrintParLockGalileoE5)
ZEK_LOCK_PRINTER(PrintParLockGalileoE6)
ZEK_LOCK_PRINTER(PrintParLockBeidouSignalB2)
ZEK_LOCK_PRINTER(PrintParLockGpsPcode)
#undef ZEK_LOCK_PRINTER

}  // namespace tolk::remote::print
