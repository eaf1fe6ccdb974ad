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

// Empties lines, sets errorText to "Wrong payload" and warns once when any line fails.
bool checkLines(std::vector<std::string>& lines, std::string& errorText, const std::string& objectName);

// A verbose print answers "<path>=<value>": the value alone, when the text starts with the
// printed path and "="; the text unchanged otherwise.
std::string withoutEcho(const std::string& reply, const std::string& printedPath);

}  // namespace zek::calder::tolk
