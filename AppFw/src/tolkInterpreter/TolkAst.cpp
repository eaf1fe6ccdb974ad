/*
 * Brings a command to one form while it is constructed, trimming its path and turning a create
 * command's bool into text, so that the comparisons here work on settled values; error records are
 * built apart from it.
 */
#include "tolkInterpreter/TolkAst.h"

#include "util/TextUtils.h"

namespace tolk {

void cmd_options_t::fixup_location_bool_to_string() {
    if (location.second.kind == type::BOOL) {
        location.second = type(std::string(location.second.bool_val() ? "y" : "n"));
    }
}

bool operator==(const cmd_options_t& a, const cmd_options_t& b) {
    // The sizes must agree before the loop starts, as it indexes b.params by the length of
    // a.params.
    if (a.location.first != b.location.first || a.location.second != b.location.second ||
        a.params.size() != b.params.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.params.size(); ++i) {
        if (a.params[i] != b.params[i]) {
            return false;
        }
    }
    return true;
}

bool operator!=(const cmd_options_t& a, const cmd_options_t& b) { return !(a == b); }

ast::ast(const std::pair<std::string, cmd_id_t>& head, cmd_options_t opts, std::string sum)
    : tag(head.first), cmd(head.second), options(std::move(opts)), checksum(std::move(sum)) {
    // opts has been moved from by now, so the member is what gets changed.
    options.location.first = vccommon::trim(options.location.first);
    if (cmd == CMD_CREATE) {
        options.fixup_location_bool_to_string();
    }
}

bool operator==(const ast& a, const ast& b) {
    return a.tag == b.tag && a.cmd == b.cmd && a.options == b.options && a.checksum == b.checksum;
}

bool operator!=(const ast& a, const ast& b) { return !(a == b); }

std::shared_ptr<zek::tolk::error> make_syntax_error(int kind, std::string message, int column, std::string tag) {
    auto e = std::make_shared<zek::tolk::error>();
    // Kinds above 1 share code 7: kind 5 gives 7, while the record keeps the 5.
    e->code = kind == 0 ? 1 : (kind == 1 ? 3 : 7);
    e->kind = kind;
    e->message = std::move(message);
    e->column = column;
    e->tag = std::move(tag);
    return e;
}

}  // namespace tolk
