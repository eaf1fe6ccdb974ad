// simlane: sets the modem's APN and PDP context for the SIM in it.
#include "simlane/Simlane.h"

int main(int argc, char** argv) {
    return simlane::run(argc, argv, stderr);
}
