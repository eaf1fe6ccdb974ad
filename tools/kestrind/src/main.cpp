// kestrind keeps the receiver's daemons running; run as kestrin it is their control command.
#include "kestrind/Control.h"

int main(int argc, char** argv) {
    return kestrin::runKestrin(argc, argv);
}
