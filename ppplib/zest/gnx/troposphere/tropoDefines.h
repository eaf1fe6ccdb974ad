#pragma once

// Published coefficient tables, rows for latitudes 15, 30, 45, 60 and 75 degrees.
namespace gnx::tropoDefines {

// Niell (1996) mapping functions: hydrostatic averages and amplitudes, wet.
inline constexpr double NeillDryA[5] = {1.2769934e-3, 1.2683230e-3, 1.2465397e-3, 1.2196049e-3, 1.2045996e-3};
inline constexpr double NeillDryB[5] = {2.9153695e-3, 2.9152299e-3, 2.9288445e-3, 2.9022565e-3, 2.9024912e-3};
inline constexpr double NeillDryC[5] = {62.610505e-3, 62.837393e-3, 63.721774e-3, 63.824265e-3, 64.258455e-3};
inline constexpr double NeillDryA1[5] = {0.0, 1.2709626e-5, 2.6523662e-5, 3.4000452e-5, 4.1202191e-5};
inline constexpr double NeillDryB1[5] = {0.0, 2.1414979e-5, 3.0160779e-5, 7.2562722e-5, 11.723375e-5};
inline constexpr double NeillDryC1[5] = {0.0, 9.0128400e-5, 4.3497037e-5, 84.795348e-5, 170.37206e-5};
inline constexpr double NeillWetA[5] = {5.8021897e-4, 5.6794847e-4, 5.8118019e-4, 5.9727542e-4, 6.1641693e-4};
inline constexpr double NeillWetB[5] = {1.4275268e-3, 1.5138625e-3, 1.4572752e-3, 1.5007428e-3, 1.7599082e-3};
inline constexpr double NeillWetC[5] = {4.3472961e-2, 4.6729510e-2, 4.3908931e-2, 4.4626982e-2, 5.4736038e-2};
inline constexpr double NeillZero[5] = {0.0, 0.0, 0.0, 0.0, 0.0};

// UNB3 meteorological tables: average and amplitude of pressure (hPa), temperature (K),
// water-vapour pressure (hPa), temperature lapse rate (K/m) and water-vapour lapse rate.
inline constexpr double NBZP0[5] = {1013.25, 1017.25, 1015.75, 1011.75, 1013.00};
inline constexpr double NBZPa[5] = {0.00, -3.75, -2.25, -1.75, -0.50};
inline constexpr double NBZT0[5] = {299.65, 294.15, 283.15, 272.15, 263.65};
inline constexpr double NBZTa[5] = {0.00, 7.00, 11.00, 15.00, 14.50};
inline constexpr double NBZW0[5] = {26.31, 21.79, 11.66, 6.78, 4.11};
inline constexpr double NBZWa[5] = {0.00, 8.85, 7.24, 5.36, 3.39};
inline constexpr double NBZB0[5] = {6.30e-3, 6.05e-3, 5.58e-3, 5.39e-3, 4.53e-3};
inline constexpr double NBZBa[5] = {0.00e-3, 0.25e-3, 0.32e-3, 0.81e-3, 0.62e-3};
inline constexpr double NBZL0[5] = {2.77, 3.15, 2.57, 1.81, 1.55};
inline constexpr double NBZLa[5] = {0.00, 0.33, 0.46, 0.74, 0.30};

}  // namespace gnx::tropoDefines
