#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tolkInterpreter/TolkPathBase.h"

namespace tolk::remote::print {

// One antenna of the module's database: its phase-centre offsets in metres.
struct AntDbEntry {
    std::string name;
    std::string cmr;
    double l1ArpEast = 0;
    double l1ArpNorth = 0;
    double l1ArpHeight = 0;
    double l2L1East = 0;
    double l2L1North = 0;
    double l2L1Height = 0;

    // Reads the module's description of `name` into this entry; always 1.
    int Add(const std::string& name);
    std::string Name() const { return name; }
    std::string Cmr(bool verbose) const { return verbose ? "cmr=" : ""; }
    std::string L1_ArpEast(bool verbose) const;
    std::string L1_ArpNorth(bool verbose) const;
    std::string L1_ArpHeight(bool verbose) const;
    std::string L2_L1East(bool verbose) const;
    std::string L2_L1North(bool verbose) const;
    std::string L2_L1Height(bool verbose) const;
    std::string L1_Arp(bool verbose) const;
    std::string L2_L1(bool verbose) const;
    std::string Print(bool verbose) const;
};

using AntennaMap = std::map<std::string, AntDbEntry>;

// The process's copy of the module's antenna database. It is filled once and then only read:
// a load builds a whole map and publishes it at once, one load runs at a time, and whoever
// waited for a running load takes its result instead of asking the module again.
class AntennaDatabase {
  public:
    std::shared_ptr<const AntennaMap> snapshot() const;
    bool empty() const { return snapshot()->empty(); }
    void load();

  private:
    mutable std::mutex _mapMutex;  // guards _map and _loads
    std::shared_ptr<const AntennaMap> _map = std::make_shared<const AntennaMap>();
    unsigned _loads = 0;
    std::mutex _loadMutex;  // one load at a time
};

extern AntennaDatabase gAntennaDB;

// Loads the cache from the module while it is empty.
void GetAntennaDB();
// The text between the first and the last double quote (after a lone one); else the text.
std::string RemoveQuotes(std::string text);
// The first antenna in identifier order whose identifier holds `name`: 1 and `entry` filled, or 0.
int findFirstAntenna(const std::string& name, AntDbEntry& entry);

// /par/antdb: the antenna records and their identifiers.
class TPBParAntdb : public TolkPathBase {
  public:
    TPBParAntdb();
    // Inside a larger print or list an empty cache leaves the node out (7).
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& aux) override;
};

class TPBParAntdbIdsId : public TolkPathBase {
  public:
    TPBParAntdbIdsId();
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& aux) override;
    static int PrintParAntdbIdsId(const std::string& rest, bool verbose, bool namesOnly, std::string& out);
};

int PrintParAntdbId(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int printAntennaSubData(const std::string& item, const AntDbEntry& entry, const bool& verbose, std::string& out);

}  // namespace tolk::remote::print
