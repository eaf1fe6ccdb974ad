/*
 * Reports which data links bring corrections to the receiver, with type, base station, age,
 * message counts and quality of each. An InputLink block is split into one text entry per
 * connection and then published; BaseStation and DiffCorrIn blocks only update the station number
 * that later entries carry. Ports that are configured for corrections but absent from the block
 * get an entry from the correction sink, or a default one. The entries are built from member
 * fields, so the steps that fill those fields must run before buildEntry. The figures of the
 * leading entry are also kept in static, mutex-guarded values.
 */
#include "sbfSubsystem/converters/SbfConverterDL.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicCorrectionsSubsystem/MosaicCorrectionsIF.h"
#include "sbfSubsystem/ApplicationServices.h"
#include "sbfSubsystem/CorrectionPorts.h"
#include "sbfSubsystem/CorrectionSink.h"
#include "sbfSubsystem/converters/RtcmTranslator.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"
#include "tolkInterpreter/SetTolkToXmlPath.h"
#include "util/TimeConversion.h"

namespace {

// Size in bytes, not a number of fields: the last value read starts at 16 within the sub-block and
// takes four bytes.
constexpr std::size_t kInputLinkSubBlockFields = 20;  // CD up to NrMsgAccepted

// Type letter of an input mode; empty for a mode that takes no corrections.
std::string imodeLetter(const std::string& imode) {
    if (imode == "rtcm")
        return "R";
    if (imode == "rtcm3")
        return "T";
    if (imode == "cmr")
        return "C";
    if (imode == "cryp")
        return "Y";
    if (imode == "auto")
        return "X";
    if (imode == "rvs")
        return "K";
    return {};
}

// Position of the modem key in modePairs, searched once and then kept, since the table is
// constant. readImode needs the index rather than the key because imodeSettings runs parallel to
// that table.
std::size_t modemModeIndex() {
    const auto& pairs = SbfConverterDL::modePairs;
    static const std::size_t index = static_cast<std::size_t>(
        std::find_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "par.dev.modem.a.imode"; }) -
        pairs.begin());
    return index;
}

// Path a port is logged with.
const char* portPath(ConnectionPORTS port) {
    switch (port) {
    case PORT_SER_A: return "ser/a";
    case PORT_SER_B: return "ser/b";
    case PORT_SER_C: return "ser/c";
    case PORT_SER_D: return "ser/d";
    case PORT_USB_A: return "usb/a";
    case PORT_USBH_A: return "usbh/a";
    case PORT_BLE_A: return "ble/a";
    case PORT_BTC_A: return "btc/a";
    case PORT_BTSP_A: return "btsp/a";
    case PORT_BTSVC_A: return "btsvc/a";
    case PORT_BLEC_A: return "blec/a";
    case PORT_BLESVC_A: return "blesvc/a";
    default: return "";
    }
}

// Messages that carry the station of the base whose observations the rover uses: the GPS RTK
// observables and MSM3 to MSM5 of every constellation.
bool isObservationMessage(unsigned number) {
    if (number >= 1001 && number <= 1004)
        return true;
    return number >= 1073 && number <= 1135 && number % 10 >= 3 && number % 10 <= 5;
}

// The eight fields of an entry "{a,b,...,h}"; empty when it is not one.
std::vector<std::string> entryFields(const std::string& entry) {
    std::vector<std::string> fields;
    if (entry.size() < 2 || entry.front() != '{' || entry.back() != '}')
        return fields;
    std::string field;
    for (std::size_t i = 1; i + 1 < entry.size(); ++i) {
        if (entry[i] == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += entry[i];
        }
    }
    fields.push_back(field);
    return fields;
}

}  // namespace

// One-letter name of a port in the published entries. All NTRIP ports share "n", so they can't be
// told apart by this name. "#" stands for a port without a letter, and the callers treat it as no
// usable link.
std::string getPortIdentifier(ConnectionPORTS port) {
    switch (port) {
    case PORT_BLE_A: return "i";
    case PORT_BTC_A: return "O";
    case PORT_BTSP_A: return "N";
    case PORT_BTSVC_A: return "P";
    case PORT_MODEM_A: return "M";
    case PORT_NTRIP_1:
    case PORT_NTRIP_2:
    case PORT_NTRIP_3:
    case PORT_NTRIP_A:
    case PORT_NTRIP_B:
    case PORT_NTRIP_C: return "n";
    case PORT_SER_A: return "A";
    case PORT_SER_B: return "B";
    case PORT_SER_C: return "C";
    case PORT_SER_D: return "D";
    case PORT_TCPC_A: return "J";
    case PORT_USB_A: return "U";
    case PORT_USBH_A: return "u";
    case PORT_BLEC_A: return "Q";
    case PORT_BLESVC_A: return "R";
    default: break;
    }
    if (port >= PORT_TCP_A && port <= PORT_TCP_J)
        return std::string(1, "EFGHIVWXYZ"[port - PORT_TCP_A]);
    return "#";
}

// Configuration key of each port's input mode with the letter its entries carry. The letters must
// agree with getPortIdentifier, since entries and sink links are matched by letter. The order of
// the rows is also the order in which configured ports without an entry of their own are added to
// the message.
const std::vector<std::pair<std::string, std::string>> SbfConverterDL::modePairs = {
    {"par.dev.ntrip._1.imode", "n"}, {"par.dev.ntrip._2.imode", "n"}, {"par.dev.ntrip._3.imode", "n"},
    {"par.dev.ntrip.a.imode", "n"},  {"par.dev.ntrip.b.imode", "n"},  {"par.dev.ntrip.c.imode", "n"},
    {"par.dev.btc.a.imode", "O"},    {"par.dev.btsp.a.imode", "N"},   {"par.dev.btsvc.a.imode", "P"},
    {"par.dev.ble.a.imode", "i"},    {"par.dev.blec.a.imode", "Q"},   {"par.dev.blesvc.a.imode", "R"},
    {"par.dev.modem.a.imode", "M"},  {"par.dev.tcpc.a.imode", "J"},   {"par.dev.ser.a.imode", "A"},
    {"par.dev.ser.b.imode", "B"},    {"par.dev.ser.c.imode", "C"},    {"par.dev.ser.d.imode", "D"},
    {"par.dev.tcp.a.imode", "E"},    {"par.dev.tcp.b.imode", "F"},    {"par.dev.tcp.c.imode", "G"},
    {"par.dev.tcp.d.imode", "H"},    {"par.dev.tcp.e.imode", "I"},    {"par.dev.tcp.f.imode", "V"},
    {"par.dev.tcp.g.imode", "W"},    {"par.dev.tcp.h.imode", "X"},    {"par.dev.tcp.i.imode", "Y"},
    {"par.dev.tcp.j.imode", "Z"},    {"par.dev.usb.a.imode", "U"},    {"par.dev.usbh.a.imode", "u"},
};

std::mutex SbfConverterDL::identifierMutex;
std::mutex SbfConverterDL::typeMutex;
std::mutex SbfConverterDL::qualityMutex;
std::mutex SbfConverterDL::ageMutex;
std::string SbfConverterDL::dataLinkIdentifierShared;
std::string SbfConverterDL::dataLinkTypeShared;
// 100 percent and an age of 999 are the values for "no link known"; resetShared restores the same
// ones, so the two places have to change together.
float SbfConverterDL::dataLinkQualityShared = 100.0f;
unsigned short SbfConverterDL::correctionAgeShared = 999;

void SbfConverterDL::setDataLinkIdentifierShared(const std::string& value) {
    std::lock_guard<std::mutex> lock(identifierMutex);
    dataLinkIdentifierShared = value;
}
void SbfConverterDL::setDataLinkTypeShared(const std::string& value) {
    std::lock_guard<std::mutex> lock(typeMutex);
    dataLinkTypeShared = value;
}
void SbfConverterDL::setDataLinkQualityShared(float value) {
    std::lock_guard<std::mutex> lock(qualityMutex);
    dataLinkQualityShared = value;
}
void SbfConverterDL::setCorrectionAgeShared(unsigned short value) {
    std::lock_guard<std::mutex> lock(ageMutex);
    correctionAgeShared = value;
}
// Returns a copy made under the lock, so the caller's string is unaffected by a later set.
std::string SbfConverterDL::getDataLinkIdentifierShared() {
    std::lock_guard<std::mutex> lock(identifierMutex);
    return dataLinkIdentifierShared;
}
std::string SbfConverterDL::getDataLinkTypeShared() {
    std::lock_guard<std::mutex> lock(typeMutex);
    return dataLinkTypeShared;
}
float SbfConverterDL::getDataLinkQualityShared() {
    std::lock_guard<std::mutex> lock(qualityMutex);
    return dataLinkQualityShared;
}
unsigned short SbfConverterDL::getCorrectionAgeShared() {
    std::lock_guard<std::mutex> lock(ageMutex);
    return correctionAgeShared;
}

// Goes through the setters, which take one lock each in turn and never two at once. The caller
// must not hold any of the four mutexes.
void SbfConverterDL::resetShared() {
    setDataLinkIdentifierShared("");
    setDataLinkTypeShared("");
    setDataLinkQualityShared(100.0f);
    setCorrectionAgeShared(999);
}

// One setting for each row of modePairs, so that an index into the table is valid for both.
SbfConverterDL::SbfConverterDL()
    : imodeSettings(modePairs.size()), _logger(DebugLogger::getInstance().getLogger("SbfConverterDL")) {}

// A port without the key takes no corrections; most boards lack most ports, so that is no error.
void SbfConverterDL::readImode(ConfigUtil& config, std::size_t index, std::string& mode) {
    // When the key is absent, mode keeps what the caller put in it. The callers pass an empty
    // string, which imodeLetter then turns into "takes no corrections".
    const std::string& key = modePairs[index].first;
    ImodeSetting& setting = imodeSettings[index];
    if (config.has(key, setting.present))
        config.getString(key, mode, setting.mode);
}

void SbfConverterDL::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotificationInputLink, SbfConverterDL>("InputLink", sbfCenter, _logger);
    subscribeObserver<SbfNotificationBaseStation, SbfConverterDL>("BaseStation", sbfCenter, _logger);
    subscribeObserver<SbfNotificationDiffCorrIn, SbfConverterDL>("DiffCorrIn", sbfCenter, _logger);
    // Looked up only while the pointer is still null: a service that was found stays in use over
    // later subscriptions, and one that was not found is tried again next time.
    if (!mosaicCorrections)
        mosaicCorrections = findApplicationService<MosaicCorrectionsIF>();
    if (!_correctionSink)
        _correctionSink = findApplicationService<CorrectionSink>();
}

void SbfConverterDL::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotificationInputLink, SbfConverterDL>("InputLink", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationBaseStation, SbfConverterDL>("BaseStation", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationDiffCorrIn, SbfConverterDL>("DiffCorrIn", sbfCenter, _logger);
}

// Publishes after every InputLink block, even one that convertInputLinkBlock rejected. In that
// case no entry has been counted, and publishZekMessage takes its branch for no active link.
void SbfConverterDL::convertSbfBlock(const Poco::AutoPtr<SbfNotificationInputLink>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView block = blockView(*notification);
    convertInputLinkBlock(block);
    SbfConverterRT::convertSbfToRT(block, &inputLinkTime);
    publishZekMessage();
}

void SbfConverterDL::convertSbfBlock(const Poco::AutoPtr<SbfNotificationBaseStation>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView block = blockView(*notification);
    convertBaseStationBlock(block);
    SbfConverterRT::convertSbfToRT(block, &baseStationTime);
}

void SbfConverterDL::convertSbfBlock(const Poco::AutoPtr<SbfNotificationDiffCorrIn>& notification) {
    _timestamp = notification->timestamp;
    convertDiffCorrInBlock(blockView(*notification));
}

std::string SbfConverterDL::referenceStation() const {
    std::lock_guard<std::mutex> lock(referenceStationMutex);
    return referenceStationIdentifier;
}

// Writes at least four digits, so station 7 becomes "0007". The lock is the one referenceStation
// takes, which returns a copy.
void SbfConverterDL::setReferenceStation(unsigned station) {
    std::lock_guard<std::mutex> lock(referenceStationMutex);
    referenceStationIdentifier = formatNumberWithLeadingZeros(station, 4);
}

void SbfConverterDL::convertInputLinkBlock(const sbf::BlockView& block) {
    const std::uint16_t id = block.id().value_or(0);
    // The low 13 bits hold the block number and the upper three its revision. An ID of 12282 is
    // 4090 + 8192, that is block 4090 in revision 1; it passes this test and is turned away by the
    // next one, which accepts revision 0 only.
    if ((id & 0x1FFF) != 4090) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_ERROR,
                                 "SbfConverterDL::convertSbfBlock - Unexpected block header ID", id);
        return;
    }
    if (id >> 13) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterDL::convertSbfBlock - Unknown InputLink! NOT HANDLED!");
        return;
    }
    const unsigned n = block.u1(14).value_or(0);
    const unsigned sbLength = block.u1(15).value_or(0);
    if (_logger.debug()) {
        std::ostringstream out;
        out << "InputLink received!\n  TOW: " << block.u4(8).value_or(0) * 0.001 << " s\n  WNc: "
            << block.u2(12).value_or(0) << "\n  N: " << n << "\n  SBLength: " << sbLength;
        _logger.debug(out.str());
    }
    if (n == 0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "\n\n#### Number of connection descriptors is Zero! #####\n\n");
        return;
    }
    inputLinkEntries.clear();
    // The counts and the block length come from the module's stream: a sub-block is read only
    // when all its fields lie inside the block.
    if (sbLength < kInputLinkSubBlockFields) {
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_WARNING,
            "SbfConverterDL::convertInputLinkBlock - sub-block length too short, no entry", [&] {
                return fmt::format(
                    "SbfConverterDL::convertInputLinkBlock - sub-block length {} too short, no entry",
                    sbLength);
            });
        return;
    }
    for (unsigned i = 0; i < n; ++i) {
        // The stride is the length the block states, not the 20 bytes read here, so longer
        // sub-blocks are stepped over correctly. With a length of 24 the sub-blocks start at 16,
        // 40 and 64.
        const std::size_t offset = 16 + std::size_t(i) * sbLength;
        if (!block.sub(offset, sbLength)) {
            _blockLines.occurs(
                _logger, Poco::Message::PRIO_WARNING,
                "SbfConverterDL::convertInputLinkBlock - sub-blocks reach past the block, not read", [&] {
                    return fmt::format(
                        "SbfConverterDL::convertInputLinkBlock - sub-blocks {} to {} reach past the block, "
                        "not read",
                        i + 1, n);
                });
            // Later sub-blocks lie still further out, so the loop ends here; entries already built
            // from earlier ones are kept and published.
            break;
        }
        convertSubBlock(block, offset);
    }
}

// Letter of the port that currently brings RTCM 3 corrections, provided it belongs to the group
// the caller allows. The connection descriptor tells only the kind of connection, for example
// serial; this query settles which port of that kind it is. Any other port, or none, yields "#".
std::string SbfConverterDL::rtcm3PortIdentifier(const char* const* allowed, std::size_t count) {
    const ConnectionPORTS port = correctionPorts::currentRtcm3Port();
    const std::string identifier = getPortIdentifier(port);
    for (std::size_t i = 0; i < count; ++i) {
        if (port != PORT_NONE && identifier == allowed[i]) {
            if (_logger.information())
                _logger.information(std::string("SbfConverterDL: getCurrentRTCM3CorrectionsPort() ") + portPath(port));
            return identifier;
        }
    }
    _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                       "SbfConverterDL: getCurrentRTCM3CorrectionsPort() default");
    return "#";
}

// Asks for the current port of each correction format in a fixed order, and the first one with a
// letter wins: if both RTCM3 and CMR have a port, the RTCM3 port is taken. A port that maps to "#"
// counts as no answer and the search goes on. When nothing is found, the identifier is left at
// "#".
void SbfConverterDL::setDataLinkIdentifierFromCurrentPort() {
    struct Kind {
        const char* name;
        ConnectionPORTS (*query)();
    };
    static const Kind kinds[] = {{"RTCM3", correctionPorts::currentRtcm3Port},
                                 {"RTCM", correctionPorts::currentRtcmPort},
                                 {"CMR", correctionPorts::currentCmrPort},
                                 {"AUTO", correctionPorts::currentAutoPort}};
    for (const auto& kind : kinds) {
        const ConnectionPORTS port = kind.query();
        if (port == PORT_NONE) {
            dataLinkIdentifier = "#";
            _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                               "SbfConverterDL: getCurrent...correctionsPort() default", [&] {
                                   return fmt::format("SbfConverterDL: getCurrent{}correctionsPort() default",
                                                      kind.name);
                               });
        } else {
            dataLinkIdentifier = getPortIdentifier(port);
            if (_logger.information())
                _logger.information(
                    fmt::format("SbfConverterDL: getCurrent{}correction type, Port value: {}", kind.name, int(port)));
        }
        if (dataLinkIdentifier != "#") {
            if (_logger.information())
                _logger.information(fmt::format("{} corrections received via port: {}", kind.name, dataLinkIdentifier));
            return;
        }
    }
}

// Turns one connection descriptor into an entry. It first settles the port letter, then the type
// letter, the error count, the age and the counts, and finally joins them in buildEntry. An
// unsupported type or descriptor returns early and adds no entry.
void SbfConverterDL::convertSubBlock(const sbf::BlockView& block, std::size_t offset) {
    const unsigned cd = block.u1(offset).value_or(0);
    const unsigned type = block.u1(offset + 1).value_or(0);
    const unsigned age = block.u2(offset + 2).value_or(0);
    std::uint32_t received = block.u4(offset + 12).value_or(0);
    const std::uint32_t accepted = block.u4(offset + 16).value_or(0);
    if (_logger.debug()) {
        std::ostringstream out;
        out << "CD: " << cd << "\nType: " << type << "\nAgeOfLastMessage: " << age
            << "\nNrBytesReceived: " << block.u4(offset + 4).value_or(0)
            << "\nNrBytesAccepted: " << block.u4(offset + 8).value_or(0) << "\nNrMsgReceived: " << received
            << "\nNrMsgAccepted: " << accepted;
        _logger.debug(out.str());
    }
    // Type 0 is let through although it names no format: it is shown later with the last known
    // type letter.
    if (type != 0 && (type < 96 || type > 99)) {
        if (_logger.information())
            _logger.information("SbfConverterDL::convertInputLinkBlock - Unsupported type: " + std::to_string(type));
        return;
    }

    static const char* const serial[] = {"A", "B", "C", "D"};
    static const char* const usb[] = {"U"};
    static const char* const usbHost[] = {"u"};
    static const char* const wireless[] = {"i", "O", "N", "P", "Q", "R"};
    // The descriptor's range gives the kind of connection. 0 to 31 are matched with the serial
    // letters, 32 to 47 and 48 to 63 with the two USB letters, and 128 to 159 become "n". Values
    // from 160 to 191 start as "#", which the modem test below may still turn into "M". A value
    // that no branch covers, such as 100 or 195, ends the method without an entry.
    if (cd <= 31)
        dataLinkIdentifier = rtcm3PortIdentifier(serial, 4);
    else if (cd <= 47)
        dataLinkIdentifier = rtcm3PortIdentifier(usb, 1);
    else if (cd <= 63)
        dataLinkIdentifier = rtcm3PortIdentifier(usbHost, 1);
    else if (cd <= 127)
        return;
    else if (cd <= 159)
        dataLinkIdentifier = "n";
    else if (cd <= 191)
        dataLinkIdentifier = "#";
    else if (cd == 192 || cd == 193)
        dataLinkIdentifier = rtcm3PortIdentifier(wireless, 6);
    else if (cd == 196)
        dataLinkIdentifier = "M";
    else if (cd >= 200 && cd <= 205)
        setDataLinkIdentifierFromCurrentPort();
    else
        return;

    // With no port found, the modem is taken as the source if its configured mode accepts
    // corrections. Otherwise "#" remains and the entry is dropped at the end of this method.
    if (dataLinkIdentifier == "#") {
        std::string modem;
        readImode(ConfigUtil::getInstance(), modemModeIndex(), modem);
        if (modem == "rtcm" || modem == "rtcm3" || modem == "cmr" || modem == "auto" || modem == "cryp")
            dataLinkIdentifier = "M";
    }

    switch (type) {
    case 96:
    case 99: dataLinkType = "R"; break;
    case 97: dataLinkType = "T"; break;
    case 98: dataLinkType = "C"; break;
    default: dataLinkType = "X"; break;
    }
    // Type 0 neither sets nor clears the change flag and doesn't replace the remembered type, so a
    // block without a format between two of type 97 is not seen as a change.
    if (type != 0) {
        inputTypeChanged = type != lastSbfInputType;
        lastSbfInputType = type;
    }
    // Comes after the switch because the setting overrules whatever type the block reports.
    if (tolk::remote::set::isNtripAImodeCryp())
        dataLinkType = "Y";
    // "X" is never written to the entry directly; the letter of the last link with a known type is
    // used in its place. After a link with "T", a link of type 0 is therefore also shown as "T".
    if (dataLinkType != "X")
        lastKnownDataLinkType = dataLinkType;
    else
        dataLinkType = lastKnownDataLinkType;

    const std::int32_t errors = mosaicCorrections ? mosaicCorrections->getErrorCount() : 0;
    // The error count belongs to an earlier run of messages when the format has changed or when
    // the receiver's own count isn't above it, for example 3 received against 10 errors. Both the
    // errors and the remembered corrupted count then start afresh. Without mosaicCorrections,
    // errors is 0 and the test holds for a received count of 0.
    if (std::int64_t(received) <= errors || inputTypeChanged) {
        if (mosaicCorrections)
            mosaicCorrections->clearErrorCount();
        nPreviousCorruptedMessages = 0;
    }
    // Modem messages counted as errors are added to the received ones, which also makes them count
    // as corrupted. With 100 received, 98 accepted and 5 errors, the entry shows 105 received, 7
    // corrupted and 93.33 percent. The count is read again here because it may just have been
    // cleared.
    if (dataLinkIdentifier == "M" && mosaicCorrections)
        received += static_cast<std::uint32_t>(mosaicCorrections->getErrorCount());

    ageOfLastMessageString = age < maxAge ? formatNumberWithLeadingZeros(age, 3) : "999";
    // 65535 means that the block gives no age. The counter then goes up by one with each such
    // report, up to maxAge: after an age of 4 the next report without one is shown as "005". It
    // counts reports, not seconds.
    if (age == 65535) {
        // An input that has had no message yet reports no age with every block: said once until
        // it has an age again.
        if (_linkWithoutAge[cd].occur())
            _logger.error(
                "SbfConverterDL::convertSbfBlock - ageOfLastMessageString: " + ageOfLastMessageString + " s");
        else if (_logger.debug())
            _logger.debug("SbfConverterDL::convertSbfBlock - still no age for input " + std::to_string(cd));
        ageCounter = static_cast<std::uint16_t>(std::min<unsigned>(ageCounter + 1u, maxAge));
        ageOfLastMessageString = formatNumberWithLeadingZeros(ageCounter, 3);
    } else {
        _linkWithoutAge[cd].end();
        ageCounter = static_cast<std::uint16_t>(age);
    }

    // Must follow the modem correction of received above, and come before buildEntry, which reads
    // the strings set in here. The descriptor serves as key for the message that is logged once
    // for an idle link.
    applyCountRules(received, accepted, true, cd);
    if (_logger.debug())
        _logger.debug("ageOfLastMessageString: " + ageOfLastMessageString +
                      "\nnReceivedMessages: " + nReceivedMessagesString +
                      "\nnCorruptedMessages: " + nCorruptedMessagesString +
                      "\nqualityPercentageString: " + qualityPercentageString);

    tempInputLinkInstance = buildEntry(referenceStation());
    if (_logger.debug())
        _logger.debug("SbfConverterDL::convertSbfBlock - tempInputLinkInstance: " + tempInputLinkInstance);
    // An entry is left out when it has no port letter, or when its age is "999" and its quality
    // "0.00" at once. One of the two alone is not enough: an old link with good quality is still
    // shown. The comparison is made on the formatted text, so a quality of 0.004 percent counts as
    // "0.00".
    if ((ageOfLastMessageString != "999" || qualityPercentageString != "0.00") && dataLinkIdentifier != "#") {
        inputLinkEntries.push_back(tempInputLinkInstance);
        ++inputLinkEntryCount;
    } else {
        if (_logger.information())
            _logger.information("SbfConverterDL::convertSbfBlock - ageOfLastMessageString: " + ageOfLastMessageString +
                                " s, qualityPercentageString: " + qualityPercentageString +
                                " %, dataLinkIdentifier: " + dataLinkIdentifier + " - Skip the correction");
    }
}

// Sets the count and quality fields that buildEntry writes, for links from InputLink blocks as
// well as for those of the correction sink. The corrupted count is compared with the one from the
// previous call, so calls depend on each other.
void SbfConverterDL::applyCountRules(std::uint32_t received, std::uint32_t accepted, bool doublePrecision,
                                     unsigned link) {
    // maxCount itself is still shown as it is; above it the count wraps, so twice maxCount is
    // shown as "0000".
    const auto shown = [](std::uint32_t count) { return count <= maxCount ? count : count % maxCount; };
    nReceivedMessages = received;
    nReceivedMessagesString = formatNumberWithLeadingZeros(shown(received), 4);
    nAcceptedMessages = accepted;
    nAcceptedMessagesString = formatNumberWithLeadingZeros(shown(accepted), 4);

    std::uint32_t corrupted = (received - accepted) % 10000;
    // Keeps the corrupted count from falling between calls: if the last one was 7 and this one
    // gives 5, 7 is shown again. A last value of maxCount is the exception and lets the count
    // restart at 0. Callers that want a real restart set nPreviousCorruptedMessages to 0
    // beforehand.
    if (corrupted < nPreviousCorruptedMessages)
        corrupted = nPreviousCorruptedMessages == maxCount ? 0 : nPreviousCorruptedMessages % 10000;
    nCorruptedMessages = corrupted;
    nCorruptedMessagesString = formatNumberWithLeadingZeros(corrupted, 4);
    nPreviousCorruptedMessages = corrupted;

    if (received == 0) {
        // An idle input stays at zero block after block: said once until it receives.
        if (_linkWithoutMessages[link].occur())
            _logger.warning("nReceivedMessages is zero!");
        // Returning here also avoids the division by zero below.
        qualityPercentageString = "0.00";
        return;
    }
    _linkWithoutMessages[link].end();
    const float quality = doublePrecision ? static_cast<float>(double(accepted) / double(received) * 100.0)
                                          : float(accepted) / float(received) * 100.0f;
    qualityPercentageString = formatFloatWithTwoDecimalPlaces(quality);
}

// Writes eight fields in a fixed order: port, type, station, age, received, corrupted, quality and
// flag. processModesWithMosaicData takes the entry apart again and relies on type at index 1, age
// at 3 and quality at 6, so the order can't change here alone.
std::string SbfConverterDL::buildEntry(const std::string& station) const {
    return "{" + dataLinkIdentifier + "," + dataLinkType + "," + station + "," + ageOfLastMessageString + "," +
           nReceivedMessagesString + "," + nCorruptedMessagesString + "," + qualityPercentageString + "," +
           entryFlag + "}";
}

void SbfConverterDL::convertBaseStationBlock(const sbf::BlockView& block) {
    const auto station = block.u2(14);
    // Compares the whole ID, revision bits included, so only revision 0 of block 5949 is accepted.
    // A block too short to hold the station number is refused as well.
    if (block.id().value_or(0) != 5949 || !station) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterDL::convertSbfBlock - Unknown UTC ! NOT HANDLED PROPERLY!");
        return;
    }
    if (_logger.debug()) {
        std::ostringstream out;
        out << "BaseStation received!\n  TOW: " << block.u4(8).value_or(0) * 0.001 << " s\n  WNc: "
            << block.u2(12).value_or(0) << "\n  BaseStationID: " << *station
            << "\n  BaseType: " << unsigned(block.u1(16).value_or(0))
            << "\n  Source: " << unsigned(block.u1(17).value_or(0))
            << "\n  Datum: " << unsigned(block.u1(18).value_or(0)) << "\n  X: " << block.f8(20).value_or(0)
            << "\n  Y: " << block.f8(28).value_or(0) << "\n  Z: " << block.f8(36).value_or(0);
        _logger.debug(out.str());
    }
    setReferenceStation(*station);
    if (_logger.information())
        _logger.information("SbfConverterDL::convertSbfBlock - referenceStationIdentifier: " + referenceStation());
}

void SbfConverterDL::convertDiffCorrInBlock(const sbf::BlockView& block) {
    const std::uint16_t id = block.id().value_or(0);
    if ((id & 0x1FFF) != 5919) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterDL::convertSbfBlock - Unexpected block header ID", id);
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterDL::convertSbfBlock - DiffCorrIn received!");
    if (_logger.debug()) {
        std::ostringstream out;
        out << "DiffCorrIn_1_0_t {\n  Sync: " << block.u2(0).value_or(0) << "\n  CRC: " << block.u2(2).value_or(0)
            << "\n  ID: " << id << "\n  Length: " << block.u2(6).value_or(0) << "\n  TOW: " << block.u4(8).value_or(0)
            << "\n  WNc: " << block.u2(12).value_or(0) << "\n  Mode: " << unsigned(block.u1(14).value_or(0))
            << "\n  Source: " << unsigned(block.u1(15).value_or(0)) << "\n}";
        _logger.debug(out.str());
    }
    // Only mode 2 is read as an RTCM 3 frame, which starts behind the 16 bytes of header and block
    // fields. The size test guarantees at least one byte, which the preamble check needs.
    if (block.u1(14).value_or(0) == 2 && block.size() > 16)
        getReferenceStationIdFromRTCM3(block.data() + 16, block.size() - 16);
}

void SbfConverterDL::getReferenceStationIdFromRTCM3(const unsigned char* frame, std::size_t size) {
    if (frame[0] != 0xD3) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterDL : preamble in DiffCorrIn is wrong.");
        return;
    }
    // The frame comes from a base, caster or radio: only a whole, sound frame is read.
    const auto length = RtcmTranslator::checkedFrameLength(frame, size);
    if (!length) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterDL : RTCM 3 frame damaged or cut off, not read");
        return;
    }
    if (_logger.information())
        _logger.information("SbfConverterDL : length of rtcm message is " + std::to_string(*length));
    // Message number and station take 12 bits each, hence three payload bytes.
    if (*length < 3)
        return;
    const unsigned char* payload = frame + 3;
    const unsigned name = RtcmTranslator::getRTCMNameFromRTCMv3(payload, *length);
    if (_logger.information())
        _logger.information("SbfConverterDL : rtcm message name is " + std::to_string(name));
    // Leaves the station unchanged for other messages, so only a base whose observations are used
    // sets it.
    if (!isObservationMessage(name))
        return;
    // The station is the 12 bits after the message number: the low half of byte 1 and all of byte
    // 2. A payload starting 0x43 0x21 0x23 is message 0x432, or 1074, from station 0x123, or 291,
    // which is stored as "0291".
    const unsigned station = (unsigned(payload[1] & 0x0F) << 8) | payload[2];
    setReferenceStation(station);
    if (_logger.information())
        _logger.information("SbfConverterDL : Reference Station ID is " + std::to_string(station));
}

// Chooses between two messages. If the last block gave at least one entry, these are sent together
// with the configured ports that have none. Otherwise the remembered link state is cleared and the
// message is made from the configured ports alone.
void SbfConverterDL::publishZekMessage() {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (inputLinkEntryCount > 0) {
        processModesWithMosaicData(config, dlZekMsg);
        dlZekMsg.generateZekMessage();
        if (_logger.debug())
            _logger.debug("dlZekMsg.zekMsg: " + dlZekMsg.zekMsg);
        postZek<170>(dlZekMsg.zekMsg, _logger, "SbfConverterDL::convertSbfBlock - _zekNotifCenter is not available");
        if (_logger.trace())
            _logger.trace("publishZekMessage");
        dlZekMsg.reset();
        // The count decides which branch the next block takes. Left standing, a later block
        // without entries would be handled as if it had links.
        inputLinkEntryCount = 0;
        return;
    }
    if (mosaicCorrections)
        mosaicCorrections->clearErrorCount();
    nPreviousCorruptedMessages = 0;
    lastSbfInputType = 0;
    inputTypeChanged = false;
    resetShared();
    processModes(config, dlZekMsg);
    dlZekMsg.generateZekMessage();
    {
        // With no link left, the station of the former base is forgotten, so a returning link
        // shows "0000" until a BaseStation or DiffCorrIn block names one. The message just built
        // is unaffected, as processModes takes stations from the sink.
        std::lock_guard<std::mutex> lock(referenceStationMutex);
        referenceStationIdentifier = "0000";
    }
    if (_logger.trace())
        _logger.trace("publishZekMessage");
    postZek<170>(dlZekMsg.zekMsg, _logger, "SbfConverterDL::convertSbfBlock - _zekNotifCenter is not available");
}

// Builds the message body from the entries of the last block plus one for each configured row of
// modePairs whose letter is not among them. It then consumes the entries, so it must run once per
// block and before the message is generated.
void SbfConverterDL::processModesWithMosaicData(ConfigUtil& config, TOLK::DLZekMsg& msg) {
    std::vector<std::string> kept, keptIds, extra;
    for (const auto& entry : inputLinkEntries) {
        const std::string identifier = extractDataLinkIdentifier(entry);
        // The first entry with a letter wins. Two NTRIP links both carry "n", so just the earlier
        // one is kept.
        if (std::find(keptIds.begin(), keptIds.end(), identifier) != keptIds.end())
            continue;
        kept.push_back(entry);
        keptIds.push_back(identifier);
    }
    for (std::size_t i = 0; i < modePairs.size(); ++i) {
        const std::string& identifier = modePairs[i].second;
        std::string mode;
        readImode(config, i, mode);
        if (std::find(keptIds.begin(), keptIds.end(), identifier) == keptIds.end())
            checkIModeAndSetDLMsg(mode, identifier, extra);
    }
    if (!kept.empty()) {
        // An empty type stays empty: a lone "," would shift the fields of RP for its readers.
        const auto fields = entryFields(kept.front());
        setDataLinkIdentifierShared(keptIds.front());
        // The numeric conversions depend on the full set of fields. Age and quality were written
        // by the format functions of this class, so "005" reads back as 5 and "93.33" as 93.33.
        if (fields.size() == 8) {
            setDataLinkTypeShared(fields[1].substr(0, 1));
            setCorrectionAgeShared(static_cast<unsigned short>(std::stoul(fields[3])));
            setDataLinkQualityShared(std::stof(fields[6]));
        }
    }
    // The number ahead of the entries has to match those that follow; two entries give
    // ",DLINK,2,{...},{...},@". Kept entries come first, in block order.
    std::string body = ",DLINK," + std::to_string(kept.size() + extra.size()) + ",";
    for (const auto& e : kept)
        body += e + ",";
    for (const auto& e : extra)
        body += e + ",";
    body += "@";
    msg.setBody(std::move(body));
    inputLinkEntries.clear();
}

// Adds one entry for a configured port, or none if its mode takes no corrections. When it finds a
// matching sink link it overwrites the member fields used for building entries, so entries made
// earlier must already exist as finished strings.
void SbfConverterDL::checkIModeAndSetDLMsg(const std::string& imode, const std::string& identifier,
                                           std::vector<std::string>& entries) {
    const std::string letter = imodeLetter(imode);
    if (letter.empty())
        return;
    if (_logger.information())
        _logger.information("SbfConverterDL: checkIModeAndSetDLMsg() " + identifier);
    // Stands for a configured port from which nothing is known: station 0000, age 999, no messages
    // and a quality of 100.00. It is replaced below if the sink has a link with the same letter.
    std::string entry = "{" + identifier + "," + letter + ",0000,999,0000,0000,100.00,E}";
    if (_correctionSink) {
        const auto [week, msOfWeek] = TimeConversion::getGpsTime();
        // The sink takes the milliseconds before the week, the reverse of the order in which
        // getGpsTime returns them.
        for (const DataLink& link : _correctionSink->getDataLinks(msOfWeek, week)) {
            if (getPortIdentifier(link.port) != identifier)
                continue;
            dataLinkIdentifier = identifier;
            // The format seen on the link replaces the letter derived from the configured mode.
            dataLinkType = std::string(1, link.kind);
            ageOfLastMessageString = link.age < maxAge ? formatNumberWithLeadingZeros(link.age, 3) : "999";
            // Decoded messages take the place of accepted ones, and the quality is worked out in
            // single precision. The low byte of the port, added to kPortLinks, is the key under
            // which an idle link is logged once.
            applyCountRules(link.received, link.decoded, false,
                            kPortLinks + (static_cast<unsigned>(link.port) & 0xFFu));
            entry = buildEntry(formatNumberWithLeadingZeros(link.station, 4));
            break;
        }
    }
    entries.push_back(entry);
}

// Body for the case without any active InputLink entry: every configured port is listed, with the
// sink's figures where there are some. If none is configured, the body is ",DLINK,0,@". The shared
// values end at their defaults, because no link is leading.
void SbfConverterDL::processModes(ConfigUtil& config, TOLK::DLZekMsg& msg) {
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < modePairs.size(); ++i) {
        const std::string& identifier = modePairs[i].second;
        std::string mode;
        readImode(config, i, mode);
        checkIModeAndSetDLMsg(mode, identifier, entries);
    }
    std::string body = ",DLINK," + std::to_string(entries.size()) + ",";
    for (const auto& e : entries)
        body += e + ",";
    body += "@";
    msg.setBody(std::move(body));
    inputTypeChanged = lastSbfInputType != 0;
    lastSbfInputType = 0;
    resetShared();
}

// Pads with zeros to the given width: 5 with width 3 gives "005".
std::string SbfConverterDL::formatNumberWithLeadingZeros(unsigned value, int width) {
    // Wider values are written in full, never cut.
    return fmt::format("{:0{}d}", value, width);
}

// Rounds to hundredths before printing, so 93.3333 becomes "93.33". Two decimals are always
// written, which the comparison with "0.00" in convertSubBlock relies on.
std::string SbfConverterDL::formatFloatWithTwoDecimalPlaces(float value) {
    return fmt::format("{:.2f}", std::round(value * 100.0f) / 100.0f);
}

// Returns the text between an opening brace and the next comma, so "{n,T,0007" gives "n". A brace
// followed directly by a comma is passed over in favour of the next brace, and the result is empty
// if none fits.
std::string SbfConverterDL::extractDataLinkIdentifier(const std::string& entry) {
    for (std::size_t open = entry.find('{'); open != std::string::npos; open = entry.find('{', open + 1)) {
        const std::size_t comma = entry.find(',', open + 1);
        if (comma != std::string::npos && comma > open + 1)
            return entry.substr(open + 1, comma - open - 1);
    }
    return {};
}
