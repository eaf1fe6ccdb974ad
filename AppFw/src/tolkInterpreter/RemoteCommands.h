#pragma once

// The command objects of the TOLK verbs, one header per verb or family; the interpreter makes
// them by verb number.
#include "tolkInterpreter/EmDmCommands.h"
#include "tolkInterpreter/PrintCommand.h"
#include "tolkInterpreter/SetCommand.h"
#include "tolkInterpreter/UnsupportedCommands.h"
