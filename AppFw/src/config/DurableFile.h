#pragma once

#include <string>

// Replaces target with text through a side file in the same folder: the side file is created
// owner-only (0600), written whole and synced, then renamed over the target, so a crash or power
// loss leaves either the old file or the new one. On failure, error says why.
bool replaceFileDurably(const std::string& side, const std::string& target, const std::string& text,
                        std::string& error);
