#pragma once

// Selects a debug printout of the PPP engine by its code; 0 (none) unless changed from outside.
extern int dbi;
