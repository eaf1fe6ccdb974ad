#pragma once

// Process-wide selector of the engine's debug printouts: 0 at start, changed only from outside (for
// example with a debugger); each printout compares it with its own code.
extern int dbi;
