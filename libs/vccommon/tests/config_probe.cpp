// Runs zek::config as a program would and prints what it loaded, for the tests that need a
// process of their own: help and version end it, and the search looks beside its executable.
#include <iostream>

#include "config/config.h"

int main(int argc, char** argv) {
    try {
        zek::config conf;
        conf.add_option("-p", "--port", "port", 4000);
        const int action = conf.init(argc, argv, false);
        std::cout << "action=" << action << "\n";
        std::cout << "conf=" << conf.get_conf_path() << "\n";
        for (const auto& [key, value] : conf.get_params_map("", false)) {
            std::cout << key << "=" << value << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 2;
    }
}
