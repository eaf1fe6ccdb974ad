#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tolkInterpreter/TolkType.h"

namespace zek::tolk {

// Why one command of a line failed to scan, parse or match its checksum.
struct error {
    int code = 0;     // the "ER" number: 1, 3, 7 or 48
    int kind = 0;     // 0 verb, 1 first parameter, 2+ later parameter
    std::string message;
    int column = 0;
    std::string tag;
};

}  // namespace zek::tolk

namespace tolk {

enum cmd_id_t : int {
    CMD_NONE = 0,
    CMD_SET = 1,
    CMD_PRINT = 2,
    CMD_LIST = 3,
    CMD_EM = 4,
    CMD_DM = 5,
    CMD_OUT = 6,
    CMD_CREATE = 7,
    CMD_REMOVE = 8,
    CMD_INIT = 9,
    CMD_EVENT = 10,
    CMD_GET = 11,
    CMD_PUT = 12,
    CMD_FLD = 13,
    CMD_COPY = 14,
    CMD_PUTOPT = 15,
    CMD_DSCR = 16,
    CMD_INSTALL = 17,
};

// The location (path and optional value) and the further parameters of one command.
struct cmd_options_t {
    std::pair<std::string, type> location;
    std::vector<type> params;

    // create takes its yes/no location value as the text "y" or "n".
    void fixup_location_bool_to_string();
};

bool operator==(const cmd_options_t& a, const cmd_options_t& b);
bool operator!=(const cmd_options_t& a, const cmd_options_t& b);

// One parsed command.
struct ast {
    ast() = default;
    ast(const std::pair<std::string, cmd_id_t>& head, cmd_options_t options, std::string checksum);

    std::string tag;
    cmd_id_t cmd = CMD_NONE;
    cmd_options_t options;
    std::string checksum;
    int split = 0;  // separator before this command: 0 none, 1 ";", 2 "||", 3 "&&"
};

// Equal when tag, verb, options and checksum are; the separator is not compared.
bool operator==(const ast& a, const ast& b);
bool operator!=(const ast& a, const ast& b);

// Code by where the fault was found: 1 in the verb, 3 in the first parameter, 7 later.
std::shared_ptr<zek::tolk::error> make_syntax_error(int kind, std::string message, int column, std::string tag);

// A parsed command with its text and, when it failed, its error record.
using result_t = std::tuple<ast, std::string, std::shared_ptr<zek::tolk::error>>;

}  // namespace tolk
