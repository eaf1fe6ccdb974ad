/*
 * Reads the module's antenna list and each antenna's offsets into a map, and formats the records
 * as reply text. A load asks for the overview, takes an identifier from each matching line and
 * lets the entry query and parse that antenna's XML; the finished map then replaces the published
 * one. Readers take a snapshot and walk it without a lock, since a published map is const and a
 * later load builds a new object. Where both locks are held, _loadMutex is taken first.
 */
#include "tolkInterpreter/AntennaDB.h"
#include "platform/ParseBounds.h"

#include <cstdlib>
#include <iostream>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/Exception.h>
#include <fmt/format.h>

namespace tolk::remote::print {

AntennaDatabase gAntennaDB;

namespace {

// Millimetres in the module's reply, metres in the entry; a missing or bad value reads as 0.
void readOffset(Poco::XML::Element* root, const char* frequency, double& east, double& north, double& up) {
    Poco::XML::Element* band = root == nullptr ? nullptr : root->getChildElement(frequency);
    Poco::XML::Element* offset = band == nullptr ? nullptr : band->getChildElement("offset");
    if (offset == nullptr) {
        east = north = up = 0;
        return;
    }
    // strtod stops at the first character it cannot read, so "89.51 mm" still gives 0.08951.
    const auto millimetres = [offset](const char* name) {
        return std::strtod(offset->getAttribute(name).c_str(), nullptr) / 1000;
    };
    east = millimetres("east");
    north = millimetres("north");
    up = millimetres("up");
}

// Rounds to a tenth of a millimetre: 0.08951 gives "0.0895", or "height=0.0895" when verbose.
std::string offsetText(const char* label, double value, bool verbose) {
    return fmt::format("{}{:.4f}", verbose ? label : "", value);
}

}  // namespace

// ---- entries

int AntDbEntry::Add(const std::string& antenna) {
    std::vector<std::string> replies;
    TolkPathBase::SendMosaicCommand("lai,\"" + antenna + "\"", replies, true);
    std::string text;
    // The first two reply lines are not part of the XML text; a shorter reply leaves the text
    // empty.
    for (std::size_t i = 2; i < replies.size(); ++i) {
        text += replies[i];
    }
    double l1[3] = {0, 0, 0};
    double l2[3] = {0, 0, 0};
    // The module's reply: the document Poco builds is freed level by level, recursively.
    if (platform::xmlNestsDeeper(text)) {
        std::cerr << "XML parsing error: " << platform::kTooDeep << std::endl;
        return 1;
    }
    try {
        Poco::XML::DOMParser parser;
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(text);
        Poco::XML::Element* root = document->documentElement();
        readOffset(root, "L1", l1[0], l1[1], l1[2]);
        readOffset(root, "L2", l2[0], l2[1], l2[2]);
    } catch (const Poco::Exception& e) {
        std::cerr << "XML parsing error: " << e.displayText() << std::endl;
        return 1;
    }
    // The fields are written only after a parse that succeeded, so a failure leaves the entry as
    // it was: zeros in a fresh one.
    name = antenna;
    cmr.clear();
    l1ArpEast = l1[0];
    l1ArpNorth = l1[1];
    l1ArpHeight = l1[2];
    // L2 is kept relative to L1: heights of 0.0900 and 0.1200 store 0.0300 here.
    l2L1East = l2[0] - l1[0];
    l2L1North = l2[1] - l1[1];
    l2L1Height = l2[2] - l1[2];
    return 1;
}

std::string AntDbEntry::L1_ArpEast(bool verbose) const { return offsetText("east=", l1ArpEast, verbose); }
std::string AntDbEntry::L1_ArpNorth(bool verbose) const { return offsetText("north=", l1ArpNorth, verbose); }
std::string AntDbEntry::L1_ArpHeight(bool verbose) const { return offsetText("height=", l1ArpHeight, verbose); }
std::string AntDbEntry::L2_L1East(bool verbose) const { return offsetText("east=", l2L1East, verbose); }
std::string AntDbEntry::L2_L1North(bool verbose) const { return offsetText("north=", l2L1North, verbose); }
std::string AntDbEntry::L2_L1Height(bool verbose) const { return offsetText("height=", l2L1Height, verbose); }

std::string AntDbEntry::L1_Arp(bool verbose) const {
    // The closing "}}" of the format is one literal brace, while the opening one comes with the
    // label: {0.0000,0.0000,0.0900} when not verbose.
    return fmt::format("{}{},{},{}}}", verbose ? "l1_arp={" : "{", L1_ArpEast(verbose), L1_ArpNorth(verbose),
                       L1_ArpHeight(verbose));
}

std::string AntDbEntry::L2_L1(bool verbose) const {
    return fmt::format("{}{},{},{}}}", verbose ? "l2_l1={" : "{", L2_L1East(verbose), L2_L1North(verbose),
                       L2_L1Height(verbose));
}

std::string AntDbEntry::Print(bool verbose) const {
    return "{" + Cmr(verbose) + "," + L1_Arp(verbose) + "," + L2_L1(verbose) + "}";
}

// ---- the cache

std::shared_ptr<const AntennaMap> AntennaDatabase::snapshot() const {
    std::lock_guard<std::mutex> lock(_mapMutex);
    return _map;
}

void AntennaDatabase::load() {
    unsigned seen = 0;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        if (!_map->empty()) {
            return;
        }
        // Read under the same lock as the emptiness check and before waiting on _loadMutex; read
        // later, it would hide a load that ended during the wait.
        seen = _loads;
    }
    std::lock_guard<std::mutex> one(_loadMutex);
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        if (_loads != seen) {
            return;  // a load ended while this one waited: its result stands
        }
    }
    // The queries run without _mapMutex, so snapshot is not held up while the module answers.
    AntennaMap fresh;
    std::vector<std::string> replies;
    if (TolkPathBase::SendMosaicCommand("lai,overview", replies, true) == 0) {
        for (const std::string& line : replies) {
            if (line.find("<Antenna ID=") == std::string::npos || line.find('"') == std::string::npos) {
                continue;
            }
            const std::string id = RemoveQuotes(line);
            AntDbEntry entry;
            // Named before Add, which leaves the name alone when the parse fails; the antenna then
            // stays in the map with zero offsets.
            entry.name = id;
            entry.Add(id);
            fresh.emplace(id, entry);
        }
        // The two null antennas join only real ones. A load that found nothing thus leaves the map
        // empty, and the next call asks again.
        if (!fresh.empty()) {
            for (const char* null : {"ADVNULLANTENNA  NONE", "GPPNULLANTENNA  NONE"}) {
                AntDbEntry entry;
                entry.name = null;
                fresh.emplace(null, entry);
            }
        }
    }
    std::lock_guard<std::mutex> lock(_mapMutex);
    if (!fresh.empty()) {
        _map = std::make_shared<const AntennaMap>(std::move(fresh));
    }
    // Counted after a fruitless load too, so that threads which waited for it return instead of
    // repeating the query one after another.
    ++_loads;
}

void GetAntennaDB() {
    gAntennaDB.load();
}

std::string RemoveQuotes(std::string text) {
    const auto first = text.find('"');
    if (first == std::string::npos) {
        return text;
    }
    const auto last = text.rfind('"');
    // For ID="ABC" the quotes stand at 3 and 7, which gives the 3 characters from position 4.
    return last == first ? text.substr(first + 1) : text.substr(first + 1, last - first - 1);
}

int findFirstAntenna(const std::string& name, AntDbEntry& entry) {
    // The local pointer keeps this map alive during the walk even if a load publishes another. The
    // match is case-sensitive, an empty name matches the first record, and entry is untouched when
    // nothing matches.
    const auto map = gAntennaDB.snapshot();
    for (const auto& [id, record] : *map) {
        if (id.find(name) != std::string::npos) {
            entry = record;
            return 1;
        }
    }
    return 0;
}

}  // namespace tolk::remote::print
