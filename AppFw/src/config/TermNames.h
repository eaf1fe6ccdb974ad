#pragma once

#include <string>
#include <vector>

class ConfigUtil;

// Registry of terminal names.
class TermNames {
  public:
    TermNames() = default;
    // Adds one TCP terminal name per configured TCP port ("tcp_a", "tcp_b", ...) and sorts the list.
    void init();
    // The same, reading the given store.
    void init(ConfigUtil& config);
    const std::vector<std::string>& names() const { return _names; }

  private:
    std::vector<std::string> _names;
};
