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
