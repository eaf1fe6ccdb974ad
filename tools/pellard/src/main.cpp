// pellard: shows or sets the serial daemon's cellular debug flag.
#include "pellard/Pellard.h"

int main(int argc, char** argv) {
    return pellard::run(std::vector<std::string>(argv + 1, argv + argc), stdout);
}
