/*
 * Adds the constant acceleration after GeoidRhs, which overwrites dx and so must run first.
 */
#include "spacecraft/Calculator/gln/GlnRhs.h"

namespace spacecraft {

void GlnRhs::operator()(const double* x, double* dx) const {
    GeoidRhs()(x, dx);
    dx[3] += fw[0];
    dx[4] += fw[1];
    dx[5] += fw[2];
}

}  // namespace spacecraft
