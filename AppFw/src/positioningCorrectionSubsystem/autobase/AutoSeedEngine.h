#pragma once

#include <any>
#include <bitset>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Timestamp.h>

#include "positioningCorrectionSubsystem/autobase/AutoSeedCatalogue.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
}  // namespace Poco
class SbfNotification;

namespace TOLK {

// "AV": the automatic base's status and the seconds left.
struct AvgStatus : IZekMsgType {
    std::uint8_t status = 0;
    std::uint16_t remaining = 0;
    std::uint8_t reserved = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, status);
        putU16(out, remaining);
        putU8(out, reserved);
    }
};

class AvgStatusZekMsg : public AbstractZekMsgType<AvgStatus>::FixDataZekMsgType {
  public:
    AvgStatusZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_AV) {}
};

}  // namespace TOLK

enum EAvgStatus : std::uint32_t {
    eAvgIdle = 0,
    eAvgRunning = 1,
    eAvgAdded = 2,
    eAvgKnown = 3,
    eAvgWaitFix = 4,
    eAvgNoAntenna = 11,
    eAvgNoFirstFix = 12,
    eAvgNotStored = 14,
    eAvgNoRtkMode = 16,
    eAvgFixLost = 18,
};

// Sets up a base by itself: averages the module's own position over a span at start-up (or, in
// the stability mode, waits for a good RTK-fixed one), keeps the result in its catalogue, writes it
// as the reference and makes the module use it as its static position. Reports "AV" once per
// epoch while it runs.
class AutoSeedEngine {
  public:
    // Sends one command line to the GNSS module; 0 when the module took it, its reply lines in the
    // second argument.
    using CommandSender = std::function<int(const std::string&, std::vector<std::string>&)>;

    AutoSeedEngine();
    ~AutoSeedEngine();
    AutoSeedEngine(const AutoSeedEngine&) = delete;
    AutoSeedEngine& operator=(const AutoSeedEngine&) = delete;

    int init();
    void setCommandSender(CommandSender sender) { commandSender = std::move(sender); }

    void process(SbfNotification* block);
    // The same for bare block bytes.
    void process(const std::uint8_t* block, std::size_t size, Poco::Timestamp stamp);
    unsigned getStatus() const;
    int getRemaining() const;
    bool updateMain(const std::string& name);
    bool updateStb(const std::string& name);
    bool isEpochComplete() const { return (epochFlags & 0x0F) == 0x0F; }
    void updateAvgRemaining(unsigned elapsed, unsigned span) {
        remaining = elapsed < span ? span - elapsed : 0;
    }
    bool isActive() const { return active; }

    // Catalogue entry points of the command language; each holds the mutex throughout.
    void setListPntsOptAdd(bool on);
    void setListPntsOptRewrite(bool on);
    void setListPntsOptDel(const std::string& policy);
    void setListPntsOptionProtect(int index, bool on);
    void setListPntsSort(const std::string& order);
    void addCurpnt(int index);
    void delCurpnt(int index);
    void updateCurpnt();
    void setCurpntFill(const std::any& what);

    // For the print handlers and tests (under the mutex).
    AsplDot currentPoint() const;
    AsplDot entry(int index) const;
    // A slot whose stored entry could not be read: nothing writes over it until it is deleted.
    bool isHeld(int index) const;
    // Called once the settings are loaded, before anything saves them: a save would make the file
    // with an unreadable entry the backup before the engine that holds the backup exists.
    static void holdBackupOfUnreadableCatalogue();

    // Sends a module command and writes its outcome into `log`; true when the module took it.
    static bool processCommand(const CommandSender& sender, const std::string& command, std::ostream& log,
                               std::vector<std::string>& reply);
    // The position texts of the configuration.
    static std::string xyzText(const double* xyz);
    static std::string geoText(const double* llh);
    static bool readXyzText(const std::string& text, double* xyz);
    // The second line of a static-position reply: six fields, WGS84, three numbers into v.
    enum class StaticPosLine { kOk, kFields, kDatum, kNumber };
    static StaticPosLine readStaticPosLine(const std::string& line, double* v, std::string& datum);

  private:
    void processPvt(const std::uint8_t* b, std::size_t n);
    void processPosCov(const std::uint8_t* b, std::size_t n);
    void processDop(const std::uint8_t* b, std::size_t n);
    void processChannelStatus(const std::uint8_t* b, std::size_t n);
    // Stores the epoch time of an accepted block; true when the collection so far was released.
    void takeEpoch(std::uint8_t bit, std::uint16_t blockWnc, std::uint32_t blockTow);
    void releaseEpoch();
    bool posAveraging();
    bool checkAvgParams(std::ostream& log);
    void finish(const double* avg, std::ostream& log);
    void avgFinish(EAvgStatus result);
    void loadMain();
    bool updateMainLocked(const std::string& name);
    bool updateStbLocked(const std::string& name);
    void loadSettings();
    void saveSettings();
    void loadDot();
    void saveDot();
    void loadDotList();
    void saveDotList(int index);
    // Held slots stay free and protected in memory, so that no add, replace or sort takes them.
    void markHeld();
    // Keeps every held slot where it is; the other entries fill the other slots in `order`'s sequence.
    void pinHeld(int* order) const;
    void setRefParams(std::ostream& log);
    bool getRefPos(double* xyz, std::ostream& log) const;
    bool setParRefGpsGlo(const char* point, const char* form, const std::string& text);
    // ARP offset turned into an ECEF shift at the position's latitude and longitude.
    void offsetToEcef(const double* at, double* dxyz) const;
    bool infoOn() const;
    bool errorOn() const;

    Poco::Timestamp timestamp;
    std::uint32_t tow = 0;
    std::uint16_t wnc = 0;
    double position[3] = {};
    std::uint8_t pvtMode = 0;
    double pSigma = 0.0;
    float pDop = 0.0f;
    std::uint32_t used = 0;
    std::uint8_t epochFlags = 0;
    Poco::Logger& logger;
    std::uint32_t epochInterval = 1000;
    bool active = false;
    bool check = false;
    std::uint32_t startTime = 86400;
    BaseFilter filter;
    AutoSeedSettings settings;
    AutoSeedPointerList list;
    std::bitset<AutoSeedPointerList::kSize> held;
    AsplDot curPoint;
    std::uint32_t status = 0;
    std::uint32_t remaining = 0;
    std::uint8_t reserved = 0;
    bool stbMode = false;
    double stbRms = 0.0;
    std::uint32_t lastFixTime = 86400;
    double lastFixPos[3] = {};
    double antOffset[3] = {};  // north, east, up
    std::shared_ptr<zek::NotificationCenter> msgCenter;
    mutable std::mutex mutex;
    CommandSender commandSender;
};
