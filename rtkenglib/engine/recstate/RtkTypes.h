#pragma once

// Small enumerations shared by the receiver state and the engine.
namespace TYPES {

// Real carrier bands of a satellite record; the engine adds its wide lanes after them.
enum FreqType { L1 = 0, L2 = 1, L3 = 2 };

// Signal kind within a band.
enum SignalType { C = 0, P = 1 };

}  // namespace TYPES
