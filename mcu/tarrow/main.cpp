/*
 * Hands the arguments, program name included, to run() and exits with its status.
 */
#include <string>
#include <vector>

#include "Tarrow.h"

int main(int argc, char** argv) {
    return tarrow::run(std::vector<std::string>(argv, argv + argc));
}
