#pragma once

#include <istream>

#if !defined(yyFlexLexerOnce)
#define yyFlexLexer tolkFlexLexer
#include <FlexLexer.h>
#undef yyFlexLexer
#endif

#include "tolk_parser.hh"

namespace tolk {

class parsedriver;

// Cuts one command line into TOLK tokens and keeps the driver's per-command state current.
class scanner : public tolkFlexLexer {
public:
    explicit scanner(std::istream* in) : tolkFlexLexer(in, nullptr) {}
    virtual parser::symbol_type lex(parsedriver& driver);

private:
    parser::symbol_type endOfLine(parsedriver& driver, const char* text);
};

}  // namespace tolk
