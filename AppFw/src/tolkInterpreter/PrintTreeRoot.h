#pragma once

#include <string>

#include "tolkInterpreter/TolkPathBase.h"

namespace tolk::remote::print {

// The one root of the print tree, shared by every print and list. It is built once and only
// read afterwards (no print-only children, no configuration children under an empty path), so
// walks from several terminals run side by side without a lock.
class TPB_Top : public TolkPathBase {
  public:
    static TPB_Top& getInstance();
    TPB_Top();
};

// /app
class TPBApp : public TolkPathBase {
  public:
    TPBApp();
};

// /par: the parameter groups, a few leaves of its own, and every configuration value below
// par that no group covers.
class TPBPar : public TolkPathBase {
  public:
    TPBPar();
};

int PrintParLpm(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);
int PrintParUserID(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out);

}  // namespace tolk::remote::print
