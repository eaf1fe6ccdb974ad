// brevik: loads firmware into the UHF radio modem.
#include "brevik/Brevik.h"

int main(int argc, char** argv) {
    return brevik::run(std::vector<std::string>(argv + 1, argv + argc), stderr);
}
