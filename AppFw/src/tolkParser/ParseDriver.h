#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "tolkInterpreter/TolkAst.h"
#include "tolk_location.hh"

namespace tolk {

// Runs the scanner and the parser over one input and queues one result per command: its tree,
// its text and, when it failed, its error record. Bad input never throws.
class parsedriver {
public:
    parsedriver();

    int parse(const std::string& text);
    int parse(const char* file_name);
    int parse(std::istream& in);

    // Called by the scanner and the parser.
    void update_checksum(const char* token_text);
    void update_checksum(std::string_view token_text);
    bool compare_checksum(std::uint8_t received);
    void eoc();
    void emmit(const ast& tree);
    void error(const location& where, const std::string& what, const std::string& detail);
    void take_tag(const std::string& tag);

    location loc;
    std::shared_ptr<zek::tolk::error> pending;
    std::string stream_name;
    std::uint8_t checksum = 0;
    std::string command_text;
    int param_index = 0;
    int brace_depth = 0;
    std::deque<result_t> results;
    bool verb_recognised = false;
    std::string tag;

private:
    int run(std::istream& in);
};

}  // namespace tolk
