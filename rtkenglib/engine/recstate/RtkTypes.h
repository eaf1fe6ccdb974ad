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

// Receiver makers, as the receiver state's developer code gives them (6 is unknown).
enum GnssDevelopers { Velcor = 0, Leica = 1, Trimble = 2, Septentrio = 3, NovAtel2 = 4, Trimble2 = 5 };

// Channels a frequency record lists: present, used, used and fixed, used and marked by the
// ambiguity task, present with an unchanged ephemeris issue and a lock older than one epoch.
enum ChanType { Present = 0, Used = 1, Fixed = 2, Marked = 3, Steady = 4 };

// Whose states decide a list: the record's own, together with the first band, the first band's
// channels that the other bands lack.
enum FreqSelection { Own = 0, WithL1 = 1, L1Only = 2 };

// What an engine is built for: ambiguity resolution, extrapolation of a slow solution, a check of
// a known fix.
enum TaskType { TaskSlow = 0, TaskExtended = 1, TaskCoOp = 2 };

// Solutions of the outlier catchers: code, time-differenced phase, float phase, fixed phase,
// time-differenced with code channels, semi-fixed phase.
enum CatchersType {
    CatchCode = 0,
    CatchDeltaPhase = 1,
    CatchFloat = 2,
    CatchFixed = 3,
    CatchDeltaCode = 4,
    CatchSemiFixed = 5
};

// Solution status of an epoch: none, stand-alone, code differential, float, fixed.
enum SolutionType { SolNone = 0, SolStandAlone = 1, SolCode = 2, SolFloat = 3, SolFixed = 4 };

}  // namespace TYPES

namespace OPT {

// Fix level of the ambiguity resolution; 3 is the strictest.
enum FixLevel : int { FixLevel0 = 0, FixLevel1 = 1, FixLevel2 = 2, FixLevel3 = 3 };

// BeiDou B2 selection: automatic, all, second generation only, third generation only.
enum B2MODE { B2Auto = 0, B2All = 1, B2Phase2 = 2, B2Phase3 = 3 };

// Measurement of a channel: range, phase change since the last store, phase less the fixed
// ambiguity, less the float one, phase less the decaying correction, plain phase (5 and 6), range and
// phase less the record's clock term.
enum Task {
    Range = 0,
    DeltaPhase = 1,
    FixedPhase = 2,
    FloatPhase = 3,
    CorrectedPhase = 4,
    Phase5 = 5,
    Phase6 = 6,
    ClockFreeRange = 7,
    ClockFreePhase = 8
};

// Combination with the first band: none, ionosphere-free, Melbourne-Wuebbena, narrow lane,
// ionosphere.
enum AdvPos { Plain = 0, IonoFree = 1, MelbourneWuebbena = 2, NarrowLane = 3, Ionosphere = 4 };

}  // namespace OPT
