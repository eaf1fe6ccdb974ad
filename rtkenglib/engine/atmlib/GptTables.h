#pragma once

// Coefficient tables of the GPT model used by the RTK troposphere (55 values each, n = 0..9).
namespace ATM {
namespace gpt {

extern const double a_geoid[55];
extern const double b_geoid[55];
extern const double ap_mean[55];
extern const double bp_mean[55];
extern const double ap_amp[55];
extern const double bp_amp[55];
extern const double at_mean[55];
extern const double bt_mean[55];
extern const double at_amp[55];
extern const double bt_amp[55];

}  // namespace gpt
}  // namespace ATM

// Coefficient tables of the GMF mapping function (hydrostatic and wet a, x 1e-5), same indexing.
namespace ATM {
namespace gmf {

extern const double ah_mean[55];
extern const double bh_mean[55];
extern const double ah_amp[55];
extern const double bh_amp[55];
extern const double aw_mean[55];
extern const double bw_mean[55];
extern const double aw_amp[55];
extern const double bw_amp[55];

}  // namespace gmf
}  // namespace ATM
