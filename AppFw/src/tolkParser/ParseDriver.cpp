#include "tolkParser/ParseDriver.h"

#include <sstream>

#include <fmt/format.h>

#include "TolkScanner.h"
#include "platform/DurableFile.h"
#include "tolk_parser.hh"

namespace tolk {

namespace {

const ast& emptyTree() {
    static const ast empty;
    return empty;
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A file of commands is read whole before it is parsed: no more than this.
constexpr std::size_t kMaxFileBytes = 1u << 20;

std::uint8_t rotl2(std::uint8_t c) { return static_cast<std::uint8_t>(((c & 0x3F) << 2) | (c >> 6)); }

}  // namespace

parsedriver::parsedriver() { loc.initialize(nullptr, 1, 1); }

int parsedriver::parse(const std::string& text) {
    stream_name.clear();
    loc.initialize(nullptr, 1, 1);
    std::istringstream in(text);
    if (!in.good() && !text.empty()) {
        return -1;
    }
    return run(in);
}

int parsedriver::parse(const char* file_name) {
    stream_name = file_name;
    loc.initialize(&stream_name, 1, 1);
    std::string text;
    if (!platform::readRegularFile(file_name, text, 0, kMaxFileBytes)) {
        return -1;
    }
    std::istringstream in(text);
    run(in);
    return 0;
}

int parsedriver::parse(std::istream& in) { return run(in); }

int parsedriver::run(std::istream& in) {
    scanner lexer(&in);
    parser p(lexer, *this);
    p.parse();
    return 0;
}

void parsedriver::update_checksum(const char* token_text) { update_checksum(std::string_view(token_text)); }

// Blanks before the first folded byte of a command do not count, so leading blanks never
// change a command's checksum.
void parsedriver::update_checksum(std::string_view piece) {
    command_text.append(piece);
    std::size_t i = 0;
    if (checksum == 0) {
        while (i < piece.size() && isBlank(static_cast<unsigned char>(piece[i]))) {
            ++i;
        }
    }
    for (; i < piece.size(); ++i) {
        checksum = rotl2(checksum) ^ static_cast<std::uint8_t>(piece[i]);
    }
}

bool parsedriver::compare_checksum(std::uint8_t received) {
    command_text += fmt::format("{:02x}", received);
    if (received == rotl2(checksum)) {
        return true;
    }
    pending = std::make_shared<zek::tolk::error>();
    pending->code = 48;
    return false;
}

void parsedriver::eoc() {
    param_index = 0;
    brace_depth = 0;
    verb_recognised = false;
    tag.clear();
}

void parsedriver::emmit(const ast& tree) {
    if (tree != emptyTree() || pending) {
        results.emplace_back(tree, command_text, pending);
    }
    pending.reset();
    checksum = 0;
    command_text.clear();
    verb_recognised = false;
    tag.clear();
}

void parsedriver::error(const location& where, const std::string& what, const std::string& detail) {
    if (pending) {
        return;
    }
    const int kind = verb_recognised ? param_index : 0;
    pending = make_syntax_error(kind, fmt::format("{}:{}", what, detail), where.begin.column, tag);
}

void parsedriver::take_tag(const std::string& t) {
    tag = t;
    if (pending) {
        pending->tag = t;
    }
}

}  // namespace tolk
