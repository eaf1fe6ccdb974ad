#pragma once

#include <string>
#include <vector>

#include "tolkInterpreter/TolkPathBase.h"

namespace tolk::remote::print {

// /par/pos: positioning modes, correction age, elevation mask, navigation systems and the
// shortest position interval; satellite lists, RTK, PD and PPP parameters in child nodes.
class TPBParPos : public TolkPathBase {
  public:
    TPBParPos();
};

// /par/pos/dion: ionosphere modelling is never switched on.
class TPBPosDion : public TolkPathBase {
  public:
    TPBPosDion();
};

// One satellite list: a child per satellite number stored under `section`.
class TPBParPosxsat : public TolkPathBase {
  public:
    TPBParPosxsat(const std::string& path, const std::string& section);
};

// /par/pos/glo/fcn: the GLONASS frequency channels -7 to 13, read once when built.
class TPBParPosxGloFcn : public TolkPathBase {
  public:
    explicit TPBParPosxGloFcn(const std::string& path);
    static int PrintGloFcnX(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out, const bool& flag);

  private:
    std::vector<bool> _flags;
};

class TPBParPosRtk : public TolkPathBase {
  public:
    TPBParPosRtk();
};

class TPBParPosPd : public TolkPathBase {
  public:
    TPBParPosPd();
    using LeafPrinter = int (*)(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                                std::string& out, const std::string& name);
    // A leaf at nodePath/name whose printer is handed the name, not the path.
    static std::pair<Key, NodeFactory> buildHandlerRtk(const std::string& nodePath, const std::string& name,
                                                       LeafPrinter printer);
};

// /par/pos/ppp and /par/pos/pppb hand their whole subtree to a PPP engine's parameter object.
class TPBParPosSubBase : public TolkPathBase {
  public:
    using TolkPathBase::TolkPathBase;
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override;
    int List(const std::string& rest, TermFeedbackIF& term, std::string& out,
             const std::string& commandPath) override;
    virtual int printPar(const std::string& path, std::string& out) = 0;
    virtual int listPar(const std::string& path, std::string& out) const = 0;
};
class TPBParPosPpp : public TPBParPosSubBase {
  public:
    TPBParPosPpp();
    int printPar(const std::string& path, std::string& out) override;
    int listPar(const std::string& path, std::string& out) const override;
};
class TPBParPosPppb : public TPBParPosSubBase {
  public:
    TPBParPosPppb();
    int printPar(const std::string& path, std::string& out) override;
    int listPar(const std::string& path, std::string& out) const override;
};

// The receiver's fastest position output, in hertz.
inline constexpr int kMaxPositionRateHz = 20;

int PrintParPosModeCd(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParPosModeCur(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParPosModeSp(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParPosCdSrcSbas(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                         std::string& out);
int PrintParPosCdMaxage(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out);
int PrintParPosElm(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParPosSys(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParPosMsint(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);

int PrintParPosRtkFullreset(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out);
int PrintParPosRtkDebugMode(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                            std::string& out);
int PrintParPosRtkMeasuresBdsB2s(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                                 std::string& out);
int PrintParPosPdVrs(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParPosPdReset(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                       std::string& out);
int PrintParPosPdEnv(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintPdPar(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out,
               const std::string& name);

// The line after the module's echo of `command`: the link's status when the command failed, 1
// when the reply holds no such line.
int secondReplyLine(const std::string& command, std::string& line);

// The last comma-separated field of a module reply as a whole number (the module's 128 is 0):
// 0, 1 without a comma, 25 when the field is no whole number.
int extractAndConvertLastValue(const std::string& line, std::string& out);

}  // namespace tolk::remote::print
