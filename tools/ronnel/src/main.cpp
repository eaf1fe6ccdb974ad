// ronnel: the cellular modem's dialer, with the modem on standard input and output.
#include <unistd.h>

#include "ronnel/Ronnel.h"

int main(int argc, char** argv) {
    return ronnel::dial(ronnel::settingsFrom(argc, argv), STDIN_FILENO, STDOUT_FILENO);
}
