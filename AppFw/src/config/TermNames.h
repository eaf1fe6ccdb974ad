#pragma once

#include <string>
#include <vector>

// Registry of terminal names.
class TermNames {
public:
    TermNames() = default;
    // Adds one TCP terminal name per configured TCP port ("tcp_a", "tcp_b", ...) and sorts the list.
    void init();
    const std::vector<std::string>& names() const { return _names; }

private:
    std::vector<std::string> _names;
};
