#pragma once

#include <map>
#include <string>
#include <utility>

#include "tolkInterpreter/TolkPathBase.h"

// Print nodes that read owners which themselves link the print tree (the module's port
// forwarder, the TCP servers): they live in a library of their own and register with /par.
namespace tolk::remote::print {

// Makes /par/net and /par/ntrip reachable from /par.
void registerLinkedParNodes();

// /par/net: IP, TCP terminal and web settings, the module's forwarding ports, the TCP clients.
class TPBParNet : public TolkPathBase {
  public:
    TPBParNet();
};
class TPBParNetIp : public TolkPathBase {
  public:
    TPBParNetIp();
};
class TPBParNetTcp : public TolkPathBase {
  public:
    TPBParNetTcp();
};
class TPBParNetHttp : public TolkPathBase {
  public:
    TPBParNetHttp();
};
class TPBParNetMosaic : public TolkPathBase {
  public:
    TPBParNetMosaic();
};
class TPBParNetStat : public TolkPathBase {
  public:
    TPBParNetStat();
};
int printParNetMosaicWeb(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                         std::string& out, const std::string& nodePath, const std::string& childName);
int printParNetMosaicRxTools(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                             std::string& out, const std::string& nodePath, const std::string& childName);
int ParNetStatTcpd(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
// The client list of a connection table: address text -> (connections, terminal letter).
std::string tcpClientList(const std::map<std::string, std::pair<int, std::string>>& clients, bool verbose);

// /par/ntrip: the NTRIP mode and, asked by name, the caster's source table through the module.
class TPBNtrip : public TolkPathBase {
  public:
    TPBNtrip();
};
class TPBNtripCaster : public TolkPathBase {
  public:
    TPBNtripCaster();
};
int printParNtripCasterMode(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out);
int printParNtripCasterTable(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                             std::string& out, const std::string& nodePath, const std::string& childName);

}  // namespace tolk::remote::print
