%{
// TOLK scanner. Rules are tried longest match first, the earlier rule winning a tie; the order
// below is the language's.
#include "TolkScanner.h"
#include "tolkParser/ParseDriver.h"

#undef YY_DECL
#define YY_DECL tolk::parser::symbol_type tolk::scanner::lex(tolk::parsedriver& driver)
#define YY_USER_ACTION driver.loc.columns(yyleng);

namespace {

using tolk::parser;

void resetLocation(tolk::location& loc) {
    loc.begin.line = loc.end.line = 1;
    loc.begin.column = loc.end.column = 1;
}

}  // namespace
%}

%option c++ prefix="tolk" yyclass="tolk::scanner"
%option noyywrap nounput batch never-interactive 8bit nodefault

B       [ \t]
P       [^,;:{}"%@&#'|\t\n\r]
H       [0-9a-fA-F]
DQ      \"(\\[^\n]|[^"\\])*\"
SQ      '(\\[^\n]|[^'\\])*'
BQ      \[(\\[^\n]|[^\]\\])*\]
Q       ({DQ}|{SQ}|{BQ})

%%

%{
    driver.loc.step();
    const auto text = [this]() { return std::string(yytext, yyleng); };
    const auto word = [&](parser::token_kind_type kind, tolk::cmd_id_t id) {
        driver.update_checksum(std::string_view(yytext, yyleng));
        if (driver.param_index == 0) {
            return parser::symbol_type(kind, id, driver.loc);
        }
        return parser::make_STRING(text(), driver.loc);
    };
%}

"#"[^\n]*               { /* comment: not part of the command or its checksum */ }
{B}+                    { driver.update_checksum(std::string_view(yytext, yyleng)); driver.loc.step(); }
","                     { ++driver.param_index; driver.update_checksum(","); return parser::make_COMMA(driver.loc); }
{B}*"set"{B}*           { return word(parser::token::SET, tolk::CMD_SET); }
{B}*"print"{B}*         { return word(parser::token::PRINT, tolk::CMD_PRINT); }
{B}*"list"{B}*          { return word(parser::token::LIST, tolk::CMD_LIST); }
{B}*"em"{B}*            { return word(parser::token::EM, tolk::CMD_EM); }
{B}*"dm"{B}*            { return word(parser::token::DM, tolk::CMD_DM); }
{B}*"out"{B}*           { return word(parser::token::OUT, tolk::CMD_OUT); }
{B}*"create"{B}*        { return word(parser::token::CREATE, tolk::CMD_CREATE); }
{B}*"remove"{B}*        { return word(parser::token::REMOVE, tolk::CMD_REMOVE); }
{B}*"init"{B}*          { return word(parser::token::INIT, tolk::CMD_INIT); }
{B}*"event"{B}*         { return word(parser::token::EVENT, tolk::CMD_EVENT); }
{B}*"get"{B}*           { return word(parser::token::GET, tolk::CMD_GET); }
{B}*"putopt"{B}*        { return word(parser::token::PUT, tolk::CMD_PUTOPT); }
{B}*"put"{B}*           { return word(parser::token::PUT, tolk::CMD_PUT); }
{B}*"fld"{B}*           { return word(parser::token::FLD, tolk::CMD_FLD); }
{B}*"copy"{B}*          { return word(parser::token::COPY, tolk::CMD_COPY); }
{B}*"desc"{B}*          { return word(parser::token::DESC, tolk::CMD_DSCR); }
{B}*("in"|"ins"|"install"){B}*  { return word(parser::token::CMD_INSTALL, tolk::CMD_INSTALL); }
";"|"&&"|"||"           { driver.eoc(); return parser::make_EOC(text(), driver.loc); }
"%"[^%\n]*"%"           { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_TAG(text(), driver.loc); }
"@"{H}{H}               {
                            driver.update_checksum("@");
                            driver.compare_checksum(static_cast<std::uint8_t>(tolk::hex(std::string(yytext + 1, 2))));
                            return parser::make_CHECKSUM(text(), driver.loc);
                        }
"&"({Q}|{P}+)           { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_AUXTERM(std::string(yytext + 1, yyleng - 1), driver.loc); }
{B}*("y"|"yes"|"on"|"true")     { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_BOOLVAL(true, driver.loc); }
{B}*("n"|"no"|"off"|"false")    { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_BOOLVAL(false, driver.loc); }
{B}*("-"?"0"[0-7]{1,9}|"03"[0-7]{10}|"-01"[0-7]{10})        { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_OCTNUM(text(), driver.loc); }
{B}*("0"[xX]{H}{1,8}|"-0"[xX]({H}{1,7}|[0-7]{H}{7}))        { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_HEXNUM(text(), driver.loc); }
{B}*[+-]?[0-9]{1,10}    { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_INTNUM(text(), driver.loc); }
{B}*[+-]?([0-9]+"."?[0-9]*|"."[0-9]+)([eE][+-]?[0-9]+)?    { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_REALNUM(text(), driver.loc); }
":"                     { driver.update_checksum(":"); return parser::make_COLON(driver.loc); }
"{"                     { ++driver.brace_depth; driver.update_checksum("{"); return parser::make_LFIGURE(driver.loc); }
"}"                     {
                            driver.update_checksum("}");
                            if (--driver.brace_depth >= 0) {
                                return parser::make_RFIGURE(driver.loc);
                            }
                            driver.error(driver.loc, "wrong array param", "}");
                            driver.eoc();
                            resetLocation(driver.loc);
                            return parser::make_END(driver.loc);
                        }
{P}+({DQ}{P}*)+         { /* a path with a quoted name in it, such as /par/antdb/id/"A B"/l1_arp: one string, quotes kept for the name's lookup */
                          driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_STRING(text(), driver.loc); }
{Q}                     { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_STRING(std::string(yytext + 1, yyleng - 2), driver.loc); }
\r\n|\n|\r              { return endOfLine(driver, yytext); }
{P}+                    { driver.update_checksum(std::string_view(yytext, yyleng)); return parser::make_STRING(text(), driver.loc); }
.                       { driver.error(driver.loc, "Unrecognized input", text()); }
<<EOF>>                 { return endOfLine(driver, ""); }

%%

tolk::parser::symbol_type tolk::scanner::endOfLine(tolk::parsedriver& driver, const char* lineEnd) {
    if (driver.brace_depth != 0) {
        driver.error(driver.loc, "wrong array param", lineEnd);
    }
    driver.eoc();
    resetLocation(driver.loc);
    return parser::make_END(driver.loc);
}
