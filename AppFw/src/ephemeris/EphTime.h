#pragma once

// The calendar and GNSS week time values of the shared utilities, in one place for this library.
#include "util/GnssTime.h"
