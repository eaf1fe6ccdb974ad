/*
 * Converts between one flat list of flags, ordered by satellite position, and two separate lists
 * on the receiver. On a set, getTOLKString deals the incoming values out by membership in
 * geoSatelliteIndices and sends both lists in one string. On a read, getRapidJsonValue has
 * appendSatelliteString cut both lists out of the stored reply and merges them by the same index
 * set. Neither list carries positions, so the order of entries is all that ties a flag to its
 * satellite.
 */
#include "AdvancedBasicField/BeidouUsedSatellites.h"

#include <boost/algorithm/string.hpp>

#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

namespace {
const char* const kPrint = "print,/par/pos";
const char* const kGeoPath = "beidou/geo/sat";
const char* const kMeoPath = "beidou/meo/sat";
const char* const kGeoParameter = "/par/pos/beidou/geo/sat";
const char* const kMeoParameter = "/par/pos/beidou/meo/sat";

std::vector<std::string> splitKeep(const std::string& text, const char* separators) {
    std::vector<std::string> out;
    boost::split(out, text, boost::is_any_of(separators), boost::token_compress_off);
    return out;
}
}  // namespace

// Zero-based positions, one less than the PRN: PRN 59 is index 58. Writing and reading both rely
// on this set, so a change moves flags between the lists in both directions.
const std::set<unsigned> BeidouUsedSatellites::geoSatelliteIndices{0, 1, 2, 3, 4, 58, 59, 60, 61, 62};

BeidouUsedSatellites::BeidouUsedSatellites() { setName("UsedSatellites"); }

std::vector<std::string> BeidouUsedSatellites::getTOLKString(ECommandType command, const std::string&,
                                                             const std::string& value, const std::string&,
                                                             std::string&, std::string&, std::string,
                                                             const std::string&, const std::string&) {
    if (command == ectPrint) return {std::string(kPrint) + cst::EOC_STRING_ON};
    if (command != ectSet) return {};
    std::string text = value;
    boost::erase_all(text, cst::JSON_ARRAY_START);
    boost::erase_all(text, cst::JSON_ARRAY_END);
    std::vector<std::string> geo;
    std::vector<std::string> meo;
    const auto tokens = splitKeep(text, cst::TOLK_SEPARATOR);
    // The position alone picks the list: with six values, 0 to 4 go to geo and 5 becomes the first
    // entry of meo.
    for (std::size_t j = 0; j < tokens.size(); ++j) {
        (geoSatelliteIndices.count(static_cast<unsigned>(j)) != 0 ? geo : meo).push_back(boost::trim_copy(tokens[j]));
    }
    const std::string set = "set,";
    return {addPositioningParamsToTolkString(geo, set + kGeoParameter + cst::TOLK_SEPARATOR) + ";" +
            addPositioningParamsToTolkString(meo, set + kMeoParameter + cst::TOLK_SEPARATOR) + cst::EOC_STRING};
}

std::string BeidouUsedSatellites::addPositioningParamsToTolkString(const std::vector<std::string>& values,
                                                                   const std::string& prefix) {
    std::string out = prefix + cst::TOLK_ARRAY_START;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += cst::TOLK_SEPARATOR;
        // A value that is neither true nor false still takes up its place as "error", so the
        // entries after it keep their positions.
        out += values[i] == cst::BF_VAL_TRUE ? "y" : values[i] == cst::BF_VAL_FALSE ? "n" : "error";
    }
    return out + cst::TOLK_ARRAY_END;
}

bool BeidouUsedSatellites::appendSatelliteString(TDocument& doc, TValue& list, const std::string& reply,
                                                 const std::string& path) {
    const auto fail = [&] {
        zek::log::error(ZEK_LOG_LOC, "Unable to read Beidou used satellite parameters: {} from string: {}", path,
                        reply);
        return false;
    };
    std::size_t search = reply.find(path);
    // Without the literal path in the reply, its names are followed through nested groups. For
    // beidou/geo/sat, the reply {beidou={geo={sat={y,n}}}} is entered at beidou, then geo, then
    // sat.
    if (search == std::string::npos) {
        const auto names = splitKeep(path, cst::DIR_SEPARATOR);
        std::size_t p = reply.find('{');
        if (p == std::string::npos) return fail();
        ++p;
        for (const auto& name : names) {
            const std::size_t key = reply.find(name + cst::JSON_EQUAL + cst::TOLK_ARRAY_START, p);
            if (key == std::string::npos) return fail();
            // A closing brace met at depth 0 ends the group being searched, so the key found lies
            // outside it and belongs to something else.
            int depth = 0;
            for (std::size_t i = p; i < key; ++i) {
                if (reply[i] == '{') {
                    ++depth;
                } else if (reply[i] == '}') {
                    if (depth == 0) return fail();
                    --depth;
                }
            }
            p = key + name.size() + 2;
        }
        // Steps back onto the brace that opens the list, since the search for '{' below would
        // otherwise run past it.
        search = p - 1;
    }
    const std::size_t open = reply.find('{', search);
    if (open == std::string::npos) return fail();
    const std::size_t close = reply.find('}', open);
    if (close == std::string::npos) return fail();
    std::string inner = reply.substr(open, close - open);
    boost::erase_all(inner, cst::TOLK_ARRAY_START);
    for (auto token : splitKeep(inner, cst::TOLK_SEPARATOR)) {
        // An entry written as name=y keeps what follows its last equals sign; a bare y is taken
        // whole. Text other than y counts as false.
        const std::size_t eq = token.rfind('=');
        if (eq != std::string::npos) token = token.substr(eq + 1);
        list.PushBack(TValue(token == "y"), doc.GetAllocator());
    }
    return true;
}

void BeidouUsedSatellites::getRapidJsonValue(TDocument& doc, TValue& value) {
    const std::string reply = getValue();
    TValue geo(rapidjson::kArrayType);
    TValue meo(rapidjson::kArrayType);
    appendSatelliteString(doc, geo, reply, kGeoPath);
    appendSatelliteString(doc, meo, reply, kMeoPath);
    value.SetArray();
    rapidjson::SizeType g = 0;
    rapidjson::SizeType m = 0;
    const rapidjson::SizeType total = geo.Size() + meo.Size();
    // Each position takes the next unread entry of its own list. With 10 geo and 53 meo entries,
    // index 5 reads meo[0] and index 58 reads geo[5]. The size checks turn a list that runs out
    // into false instead of a read past its end.
    for (rapidjson::SizeType i = 0; i < total; ++i) {
        bool flag = false;
        if (geoSatelliteIndices.count(i) != 0) {
            flag = g < geo.Size() && geo[g++].GetBool();
        } else {
            flag = m < meo.Size() && meo[m++].GetBool();
        }
        value.PushBack(TValue(flag), doc.GetAllocator());
    }
}
