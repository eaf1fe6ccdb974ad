// The one piece of the satellite manager the compact-SSR decoder reads, for the fuzz builds that
// do not link the ephemeris library.
#include "ephemeris/SvManager.h"

int RcvTimeScales::getGPS_UTC() {
    return 18;
}
