// Fuzz target: arbitrary bodies through every receiver message decoder (decoding and rendering,
// plain and per index), texts through the block parser, the BeiDou satellites' reply walk, the
// caster monitor's page parsers and the source table's rows. Nothing may throw, crash or read
// past its input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AdvancedBasicField/BeidouUsedSatellites.h"
#include "AdvancedBasicField/CasterMonitor.h"
#include "AdvancedBasicField/NtripSourceTable.h"
#include "AdvancedBasicMessage/AlmanacBasicMessages.h"
#include "AdvancedBasicMessage/BluetoothMessages.h"
#include "AdvancedBasicMessage/LBandMessages.h"
#include "AdvancedBasicMessage/ModernizedRawMeasurements.h"
#include "AdvancedBasicMessage/PositionBasicMessages.h"
#include "AdvancedBasicMessage/RawDataMessages.h"
#include "AdvancedBasicMessage/RvsTextMessages.h"
#include "AdvancedBasicMessage/SatelliteBasicMessages.h"
#include "AdvancedBasicMessage/SpoofingData.h"
#include "AdvancedBasicMessage/TimeBasicMessages.h"
#include "logger/log.h"

namespace {

// Feeds one input to one parser, chosen by the first byte. The list built here is created once and
// kept for the whole process; low byte values index into it, and the remaining values go to the
// text parsers in the switch. A decoder takes the body through setValue and is then rendered whole
// and by index, while the text parsers get the same bytes as a string. Results are thrown away,
// because the target looks for crashes and bad reads, not for wrong values.
std::vector<std::shared_ptr<BasicMessage>> decoders() {
    return {std::make_shared<XyzPositionBasicMessage>(),
            std::make_shared<GeoPositionBasicMessage>(),
            std::make_shared<GeoVelocityBasicMessage>(),
            std::make_shared<PositionErrorsBasicMessage>(),
            std::make_shared<DilutionOfPrecisionBasicMessage>(),
            std::make_shared<StatusOfSolutionBasicMessage>(),
            std::make_shared<UtcBasicMessage>(),
            std::make_shared<ReceiverTimeBasicMessage>(),
            std::make_shared<ReceiverDateBasicMessage>(),
            std::make_shared<SatelliteIndicesBasicMessage>(),
            std::make_shared<GlonassNumberBasicMessage>(),
            std::make_shared<GpsAlmanacBasicMessage>(),
            std::make_shared<GlonassAlmanacBasicMessage>(),
            std::make_shared<GalileoAlmanacBasicMessage>(),
            std::make_shared<BeiDouAlmanacBasicMessage>(),
            std::make_shared<QzssAlmanacBasicMessage>(),
            std::make_shared<IrnssAlmanacBasicMessage>(),
            std::make_shared<WaasAlmanacBasicMessage>(),
            std::make_shared<ModernizedRawMeasurementsMessageRX>(),
            std::make_shared<ModernizedRawMeasurementsMessage>(),
            std::make_shared<ModernizedSignalToNoiseBasicMessage>(),
            std::make_shared<RawMeasurmentsBasicMessage>(),
            std::make_shared<SpoofingData>(),
            std::make_shared<DataLinkMessage>(),
            std::make_shared<RefStationMessage>(),
            std::make_shared<TextMessage>(),
            std::make_shared<lband::S1Message>(),
            std::make_shared<lband::S2Message>(),
            std::make_shared<lband::LBMessage>(),
            std::make_shared<bt::BsMessage>(),
            std::make_shared<bt::BDMessage>(),
            std::make_shared<bt::SDMessage>(),
            std::make_shared<bt::BEMessage>(),
            std::make_shared<PseudorangeSmoothingCorrectionsMessage>(),
            std::make_shared<GpsRawNavDataMessage>(),
            std::make_shared<GlonassRawNavDataMessage>(),
            std::make_shared<BeiDouRawNavigationDataMessage>(),
            std::make_shared<IrnssL5SpsRawBitStreamMessage>(),
            std::make_shared<GalileoCommercialServiceNavigationDataMessage>(),
            std::make_shared<SbasRawDataMessage>()};
}

}  // namespace

// libFuzzer calls this once before the first input, so logging is set up before decoders()
// constructs a message.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zek::log::init_logging(zek::log::get_null_config());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The vector is const but the messages it points to are not: what setValue stores stays in the
    // object until a later input picks the same decoder. A failure that does not repeat from its
    // single input may depend on an earlier one.
    static const auto all = decoders();
    if (size == 0) return 0;
    const std::size_t pick = data[0];
    std::vector<std::uint8_t> body(data + 1, data + size);
    // Built from iterators, not from a C string, so NUL bytes inside the input reach the text
    // parsers too.
    const std::string text(body.begin(), body.end());
    TDocument doc;
    TValue value;
    // With 40 decoders, bytes 0 to 159 come here, four values for each decoder: 5, 45, 85 and 125
    // all pick index 5. Bytes 160 to 255 are left for the text parsers. At 64 decoders the product
    // would reach 256 and the switch below would never run.
    if (pick < all.size() * 4) {
        auto& m = *all[pick % all.size()];
        // The feeder drops the checksum byte for these, and never hands over an empty body.
        if (m.getChecksum() && !body.empty()) body.pop_back();
        // Tested after the checksum byte is dropped, since a one-byte body of a checksummed
        // message only becomes empty then.
        if (body.empty()) return 0;
        m.setValue(body);
        m.getRapidJsonValue(doc, value);
        // Starts at -1 and includes mergeableLength() itself, so indices just outside 0 to length
        // - 1 are tried as well: a length of 2 gives -1, 0, 1 and 2. The bound of 300 keeps a
        // large length from turning one input into a very long run.
        for (int i = -1; i <= m.mergeableLength() && i < 300; ++i) {
            // A new object for each index, so members added for one do not pile up in the next.
            TValue element(rapidjson::kObjectType);
            m.getRapidJsonValue(doc, element, i);
        }
        return 0;
    }
    // The subtraction cannot wrap, because smaller values have returned above. Byte 163 gives 3,
    // the Clients parser; the 96 values left spread evenly, 16 to each of the six branches.
    switch ((pick - all.size() * 4) % 6) {
    case 0: rvs_message_types::getBlocksWithParameters(text); break;
    case 1: {
        BeidouUsedSatellites field;
        field.setValue(text);
        field.getRapidJsonValue(doc, value);
        std::string tag, error;
        // The same text now serves as the value of a set request, so the request path sees
        // malformed input as well as the reply path.
        field.getTOLKString(TBasicObject::ectSet, "", text, "", tag, error, "", "", "");
        break;
    }
    case 2: ntrip::caster::monitor::Statistics().getRapidJsonValueFromHtml(doc, value, text); break;
    case 3: ntrip::caster::monitor::Clients().getRapidJsonValueFromHtml(doc, value, text); break;
    case 4: ntrip::caster::monitor::Servers().getRapidJsonValueFromHtml(doc, value, text); break;
    // Takes remainder 5. The two string helpers share this branch with the source table, so an
    // input kept for one of them also runs the others.
    default: {
        NtripSourceTable table;
        table.setValue(text);
        table.getRapidJsonValue(doc, value);
        ntrip::caster::monitor::AbstractBase::getCalderTimeString(text);
        ntrip::caster::monitor::AbstractBase::getCalderDateString(text);
        break;
    }
    }
    return 0;
}
