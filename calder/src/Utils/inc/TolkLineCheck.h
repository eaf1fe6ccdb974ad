// The check that every TOLK line built from request values passes before it is sent: one
// command only, as Brandel's scanner reads it.
#pragma once

#include <string>
#include <vector>

namespace zek::calder::tolk {

// A line (its final "\r\n" aside) with no control character but tab, and outside quoted texts
// ("...", '...', [...]) no ";", "&&", "||", "#", no quote left open and no "}" closing more
// than was opened.
bool isSingleCommand(const std::string& line);

// The commands of a text joined by ";", cut where the scanner ends one (a ";" inside a quoted
// text or a tag stays); each piece still has to pass isSingleCommand.
std::vector<std::string> splitCommands(const std::string& text);

// Empties lines, sets errorText to "Wrong payload" and warns once when any line fails.
bool checkLines(std::vector<std::string>& lines, std::string& errorText, const std::string& objectName);

// A text as the inside of a TOLK quoted text ("..."), and back. Brandel keeps what stands between
// the quotes as it came, and its print answers it so; its scanner takes a backslash with the
// character after it. So a quote gets a backslash, and so does a backslash that a quote, another
// backslash or the end follows; every other backslash goes as it is ("a\b" is kept as a\b).
// unquoteText(quoteText(t)) == t for every t.
std::string quoteText(const std::string& text);
std::string unquoteText(const std::string& quoted);

// A verbose print answers "<path>=<value>": the value alone, when the text starts with the
// printed path and "="; the text unchanged otherwise.
std::string withoutEcho(const std::string& reply, const std::string& printedPath);

}  // namespace zek::calder::tolk
