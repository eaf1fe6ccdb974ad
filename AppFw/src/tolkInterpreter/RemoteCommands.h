#pragma once

// The command objects of the TOLK verbs, one header per verb or family; the interpreter makes
// them by verb number.
#include "tolkInterpreter/CreateCommand.h"
#include "tolkInterpreter/EmDmCommands.h"
#include "tolkInterpreter/FixedCommands.h"
#include "tolkInterpreter/InitCommand.h"
#include "tolkInterpreter/PrintCommand.h"
#include "tolkInterpreter/RemoveCommand.h"
#include "tolkInterpreter/SetCommand.h"
#include "tolkInterpreter/TransferCommands.h"
#include "tolkInterpreter/UnsupportedCommands.h"
