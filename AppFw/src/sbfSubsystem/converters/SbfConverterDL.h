#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "connections/ConnectionTypes.h"
#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "util/LogStretch.h"

class CorrectionSink;
class MosaicCorrectionsIF;

// One-character identifier of a port in the DL entries; "#" for none.
std::string getPortIdentifier(ConnectionPORTS port);

// "DL": every corrections input of the receiver (data link) with its port, kind, reference
// station, age, counts and quality. One DL per InputLink block: the module's inputs, completed by
// the ports configured for corrections that the module did not report. Keeps the first listed
// link's identifier, type, quality and age for the NP, RN and RP converters.
class SbfConverterDL : public SbfConverter {
  public:
    SbfConverterDL();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationInputLink>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationBaseStation>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification);

    void convertInputLinkBlock(const sbf::BlockView& block);
    void convertBaseStationBlock(const sbf::BlockView& block);
    void convertDiffCorrInBlock(const sbf::BlockView& block);
    void publishZekMessage();

    // Entry of one configured port (none for a mode that takes no corrections), completed from
    // the positioning engines' record of that port when they have one.
    void checkIModeAndSetDLMsg(const std::string& imode, const std::string& identifier,
                               std::vector<std::string>& entries);
    // The body from configured ports alone; resets the shared values.
    void processModes(ConfigUtil& config, TOLK::DLZekMsg& msg);
    // The body from the module's entries and the configured ports it did not report.
    void processModesWithMosaicData(ConfigUtil& config, TOLK::DLZekMsg& msg);

    static std::string formatNumberWithLeadingZeros(unsigned value, int width);
    static std::string formatFloatWithTwoDecimalPlaces(float value);
    static std::string extractDataLinkIdentifier(const std::string& entry);

    // Where configured-port records and the module's dropped-message count come from;
    // `subscribe` takes the application's when none is set (tests set their own).
    void setCorrectionSink(CorrectionSink* sink) { _correctionSink = sink; }
    void setMosaicCorrections(MosaicCorrectionsIF* corrections) { mosaicCorrections = corrections; }

    const TOLK::DLZekMsg& message() const { return dlZekMsg; }
    std::string referenceStation() const;

    // (input-mode key of a port, the port's identifier), in the order the DL message scans them.
    static const std::vector<std::pair<std::string, std::string>> modePairs;

    // The first listed link, for the other converters; each value under its own mutex.
    static std::mutex identifierMutex;
    static std::mutex typeMutex;
    static std::mutex qualityMutex;
    static std::mutex ageMutex;
    static std::string dataLinkIdentifierShared;
    static std::string dataLinkTypeShared;
    static float dataLinkQualityShared;
    static unsigned short correctionAgeShared;

    static void setDataLinkIdentifierShared(const std::string& value);
    static void setDataLinkTypeShared(const std::string& value);
    static void setDataLinkQualityShared(float value);
    static void setCorrectionAgeShared(unsigned short value);
    static std::string getDataLinkIdentifierShared();
    static std::string getDataLinkTypeShared();
    static float getDataLinkQualityShared();
    static unsigned short getCorrectionAgeShared();

  private:
    void convertSubBlock(const sbf::BlockView& block, std::size_t offset);
    void getReferenceStationIdFromRTCM3(const unsigned char* frame, std::size_t size);
    void setDataLinkIdentifierFromCurrentPort();
    std::string rtcm3PortIdentifier(const char* const* allowed, std::size_t count);
    // Fields 5 to 7 from the received and accepted counts, with the corrupted-count hold.
    // `link` names the input (an InputLink connection descriptor, or kPortLinks + a port) whose
    // idle state is said once.
    void applyCountRules(std::uint32_t received, std::uint32_t accepted, bool doublePrecision, unsigned link);
    std::string buildEntry(const std::string& station) const;
    static void resetShared();
    void setReferenceStation(unsigned station);
    // The input mode of the port of modePairs[index]; empty when the port has no key.
    void readImode(ConfigUtil& config, std::size_t index, std::string& mode);

    struct ImodeSetting {
        ConfigUtil::Cached<bool> present;
        ConfigUtil::Cached<std::string> mode;
    };
    std::vector<ImodeSetting> imodeSettings;

    Poco::Logger& _logger;
    TOLK::DLZekMsg dlZekMsg;
    TOLK::RcvTimeZekMsg inputLinkTime;
    TOLK::RcvTimeZekMsg baseStationTime;
    std::vector<std::string> inputLinkEntries;
    std::uint8_t inputLinkEntryCount = 0;
    std::string tempInputLinkInstance;
    std::string lastKnownDataLinkType;
    std::uint16_t ageCounter = 0;
    // Inputs whose missing age or zero count has been logged, until they have one again.
    static constexpr unsigned kPortLinks = 256;
    std::array<LogStretch, 2 * kPortLinks> _linkWithoutAge;
    std::array<LogStretch, 2 * kPortLinks> _linkWithoutMessages;
    mutable std::mutex referenceStationMutex;
    std::string referenceStationIdentifier = "0000";
    MosaicCorrectionsIF* mosaicCorrections = nullptr;
    CorrectionSink* _correctionSink = nullptr;
    std::uint32_t lastSbfInputType = 0;
    bool inputTypeChanged = false;

    // The entry being built.
    std::string dataLinkIdentifier;
    std::string dataLinkType;
    std::string ageOfLastMessageString;
    std::uint32_t nReceivedMessages = 0;
    std::string nReceivedMessagesString;
    std::uint32_t nAcceptedMessages = 0;
    std::string nAcceptedMessagesString;
    std::uint32_t nCorruptedMessages = 0;
    std::string nCorruptedMessagesString;
    std::uint32_t nPreviousCorruptedMessages = 0;
    std::string qualityPercentageString;
    const std::string entryFlag = "E";
    static constexpr std::uint16_t maxAge = 999;
    static constexpr std::uint32_t maxCount = 9999;
};
