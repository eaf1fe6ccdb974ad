#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BoardFiles.h"
#include "TestSupport.h"

namespace quortest {

// GPIO folders under <root>/sys/class/gpio as the kernel makes them: a number written to export
// makes its folder appear (direction "in"), unless it is one of `missing`; unexport takes it away.
// Every write through the installers' file writer is kept, as "gpio25/value=0".
class GpioLines {
public:
    explicit GpioLines(const std::string& root, std::vector<int> missing = {}) : _root(root), _missing(std::move(missing)) {
        testsupport::writeFile(root + "/sys/class/gpio/export", "");
        testsupport::writeFile(root + "/sys/class/gpio/unexport", "");
        quor::setBoardWriteObserver([this](const std::string& path, const std::string& text) {
            namespace fs = std::filesystem;
            const std::string rel = fs::relative(path, _root + "/sys/class/gpio").string();
            writes.push_back(rel + "=" + text);
            const int line = std::atoi(text.c_str());
            if (rel == "export" && std::find(_missing.begin(), _missing.end(), line) == _missing.end()) {
                testsupport::writeFile(_root + "/sys/class/gpio/gpio" + text + "/value", "0");
                testsupport::writeFile(_root + "/sys/class/gpio/gpio" + text + "/direction", "in");
            }
            if (rel == "unexport") fs::remove_all(_root + "/sys/class/gpio/gpio" + text);
        });
    }
    ~GpioLines() { quor::setBoardWriteObserver(nullptr); }
    GpioLines(const GpioLines&) = delete;
    GpioLines& operator=(const GpioLines&) = delete;

    bool wrote(const std::string& write) const { return std::find(writes.begin(), writes.end(), write) != writes.end(); }
    std::vector<std::string> writes;

private:
    std::string _root;
    std::vector<int> _missing;
};

}  // namespace quortest
