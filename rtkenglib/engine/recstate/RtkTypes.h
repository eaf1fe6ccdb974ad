#pragma once

// Small enumerations shared by the receiver state and the engine.
namespace TYPES {

// Real carrier bands of a satellite record; the engine adds its wide lanes after them.
enum FreqType { L1 = 0, L2 = 1, L3 = 2 };

// Signal kind within a band.
enum SignalType { C = 0, P = 1 };

}  // namespace TYPES

namespace OPT {

// Fix level of the ambiguity resolution; 3 is the strictest.
enum FixLevel { FixLevel0 = 0, FixLevel1 = 1, FixLevel2 = 2, FixLevel3 = 3 };

// BeiDou B2 selection: automatic, all, second generation only, third generation only.
enum B2MODE { B2Auto = 0, B2All = 1, B2Phase2 = 2, B2Phase3 = 3 };

}  // namespace OPT
