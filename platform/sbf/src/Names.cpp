/*
 * Looks up SBF block names and numbers in one constant table, and carrier frequencies and
 * wavelengths by signal number. Both name look-ups walk the same table from the top and stop at
 * the first match. The wavelength is derived from the frequency, so a signal added to the
 * frequency switch serves both. Unknown input raises no error: it gives nullopt, an empty name or
 * 0.
 */
#include <array>
#include <utility>

#include "sbf/Sbf.h"

namespace sbf {

namespace {

// The names view string literals, so what blockName returns stays valid for the whole run.
struct NameEntry {
    std::uint16_t number;
    std::string_view name;
};

// The blocks the receiver subscribes to or reads, and those seen in recorded module logs.
constexpr NameEntry kNames[] = {
    {4000, "MeasExtra"},        {4001, "DOP"},             {4002, "GALNav"},
    {4003, "GALAlm"},           {4004, "GLONav"},          {4005, "GLOAlm"},
    {4006, "PVTCartesian"},     {4007, "PVTGeodetic"},     {4012, "SatVisibility"},
    {4013, "ChannelStatus"},    {4014, "ReceiverStatus"},  {4015, "Commands"},
    {4017, "GPSRawCA"},         {4018, "GPSRawL2C"},       {4019, "GPSRawL5"},
    {4020, "GEORawL1"},         {4022, "GALRawFNAV"},      {4023, "GALRawINAV"},
    {4024, "GALRawCNAV"},
    {4026, "GLORawCA"},         {4027, "MeasEpoch"},       {4028, "BaseVectorGeod"},
    {4030, "GALIon"},           {4031, "GALUtc"},          {4032, "GALGstGps"},
    {4034, "GALSARRLM"},        {4036, "GLOTime"},         {4040, "BBSamples"},
    {4042, "GPSCNav"},          {4043, "BaseVectorCart"},  {4044, "PosCart"},
    {4047, "BDSRaw"},           {4050, "ExtSensorMeas"},   {4052, "PosLocal"},
    {4053, "NTRIPClientStatus"},{4058, "IPStatus"},        {4059, "DiskStatus"},
    {4076, "PVTSupport"},       {4077, "INSSupport"},      {4079, "PVTSupportA"},
    {4081, "BDSNav"},           {4082, "QualityInd"},      {4090, "InputLink"},
    {4091, "OutputLink"},       {4092, "RFStatus"},        {4093, "NAVICRaw"},
    {4094, "PosProjected"},     {4095, "QZSNav"},          {4103, "RxMessage"},
    {4105, "DynDNSStatus"},     {4107, "GISStatus"},       {4109, "Meas3Ranges"},
    {4110, "Meas3CN0HiRes"},    {4111, "Meas3Doppler"},    {4112, "Meas3PP"},
    {4113, "Meas3MP"},          {4116, "QZSAlm"},          {4119, "BDSAlm"},
    {4120, "BDSIon"},           {4121, "BDSUtc"},          {4122, "NTRIPServerStatus"},
    {4201, "LBandTrackerStatus"},{4204, "LBandBeams"},     {4212, "LBandRaw"},
    {4218, "BDSRawB1C"},
    {4219, "BDSRawB2a"},        {4222, "ExtSensorInfo"},   {4223, "ExtSensorStatus"},
    {4224, "ImuSetup"},         {4226, "INSNavGeod"},      {4238, "P2PPStatus"},
    {4242, "BDSRawB2b"},
    {4244, "VelSensorSetup"},   {4245, "GALAuthStatus"},   {5891, "GPSNav"},
    {5892, "GPSAlm"},           {5893, "GPSIon"},          {5894, "GPSUtc"},
    {5896, "GEONav"},           {5897, "GEOAlm"},          {5902, "ReceiverSetup"},
    {5905, "PosCovCartesian"},  {5906, "PosCovGeodetic"},  {5907, "VelCovCartesian"},
    {5908, "VelCovGeodetic"},   {5911, "xPPSOffset"},      {5914, "ReceiverTime"},
    {5918, "GEONetworkTime"},   {5919, "DiffCorrIn"},      {5921, "EndOfPVT"},
    {5922, "EndOfMeas"},        {5924, "ExtEvent"},        {5925, "GEOMT00"},
    {5926, "GEOPRNMask"},       {5927, "GEOFastCorr"},     {5929, "GEOFastCorrDegr"},
    {5930, "GEODegrFactors"},   {5931, "GEOIGPMask"},      {5932, "GEOLongTermCorr"},
    {5933, "GEOIonoDelay"},     {5936, "Comment"},         {5938, "AttEuler"},
    {5939, "AttCovEuler"},      {5942, "AuxAntPositions"}, {5943, "EndOfAtt"},
    {5949, "BaseStation"},
};

}  // namespace

// The match is exact, including case: "PVTGeodetic" gives 4007, "pvtgeodetic" gives nullopt.
std::optional<std::uint16_t> blockNumberOf(std::string_view name) {
    for (const auto& e : kNames) {
        if (e.name == name) return e.number;
    }
    return std::nullopt;
}

// Expects the bare number, without revision bits. MeasEpoch at revision 1 has the ID 4027 + 8192 =
// 12219, which is not found here; pass an ID through blockNumber first.
std::string_view blockName(std::uint16_t number) {
    for (const auto& e : kNames) {
        if (e.number == number) return e.name;
    }
    // This view is empty and its data() is null, so test empty() before handing it to a C string
    // function.
    return {};
}

// ---- carrier wavelengths -----------------------------------------------------------------------

double carrierFrequency_Hz(int signal, int k) {
    // Signals that share a carrier share a case; k matters only for signals 8 to 11 and is ignored
    // for the others.
    switch (signal) {
        case 0: case 1: case 5: case 6: case 13: case 17: case 24: case 32: case 33:
            return 1575.42e6;
        case 2: case 3: case 7:
            return 1227.60e6;
        case 4: case 14: case 15: case 20: case 25: case 26: case 39:
            return 1176.45e6;
        case 8: case 9:
            // The channels lie 0.5625 MHz apart: k = -7 gives 1598.0625 MHz and k = 6 gives
            // 1605.375 MHz. The range of k is not checked here.
            return 1602.0e6 + k * 0.5625e6;
        case 10: case 11:
            return 1246.0e6 + k * 0.4375e6;
        case 12:
            return 1202.025e6;
        case 19: case 27:
            return 1278.75e6;
        case 21: case 29: case 34:
            return 1207.14e6;
        case 22:
            return 1191.795e6;
        case 28:
            return 1561.098e6;
        case 30:
            return 1268.52e6;
        default:
            // Gaps in the numbering, such as 16, 18 and 23, end here too.
            return 0.0;
    }
}

double GetWavelength_m(int signal, int glonassFrequencyNumber) {
    const double f = carrierFrequency_Hz(signal, glonassFrequencyNumber);
    // The test keeps the 0 of an unknown signal from becoming an infinite wavelength. Signal 0
    // gives 299792458 / 1575.42e6, about 0.1903 m.
    return f > 0.0 ? kSpeedOfLight / f : 0.0;
}

}  // namespace sbf
