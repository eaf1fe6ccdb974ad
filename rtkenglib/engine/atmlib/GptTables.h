#pragma once

// Coefficient tables of the GPT model used by the RTK troposphere (55 values each, n = 0..9).
namespace ATM {
namespace gpt {

extern const double a_geoid[55];
extern const double b_geoid[55];

}  // namespace gpt
}  // namespace ATM
