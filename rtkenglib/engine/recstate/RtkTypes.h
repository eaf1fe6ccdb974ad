#pragma once

// Small enumerations shared by the receiver state and the engine.
namespace TYPES {

// Carrier bands of a satellite record, then the engine's wide lanes of the first band with the
// second and with the third.
enum FreqType { L1 = 0, L2 = 1, L3 = 2, WL12 = 3, WL13 = 4 };

// Satellite groups of the engine: GPS with the GPS-like satellites, GLONASS, BeiDou, Galileo.
enum SysType { GPS = 0, GLN = 1, BDS = 2, GAL = 3 };

enum ReceiverType { Rover = 0, Base = 1 };

// Signal kind within a band.
enum SignalType { C = 0, P = 1 };

}  // namespace TYPES

namespace OPT {

// Fix level of the ambiguity resolution; 3 is the strictest.
enum FixLevel { FixLevel0 = 0, FixLevel1 = 1, FixLevel2 = 2, FixLevel3 = 3 };

// BeiDou B2 selection: automatic, all, second generation only, third generation only.
enum B2MODE { B2Auto = 0, B2All = 1, B2Phase2 = 2, B2Phase3 = 3 };

}  // namespace OPT
