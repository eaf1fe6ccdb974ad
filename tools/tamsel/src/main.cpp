// tamsel: power-cycles the cellular modem.
#include "tamsel/Tamsel.h"

int main(int argc, char** argv) {
    return tamsel::run(std::vector<std::string>(argv + 1, argv + argc), stderr);
}
