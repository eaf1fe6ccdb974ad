#pragma once

#include <string>

// Replaces target with text through a side file in the same folder: the side file is created
// owner-only (0600), written whole and synced, then renamed over the target, so a crash or power
// loss leaves either the old file or the new one. On failure, error says why.
// With `keep` given, the old target stays under that name (a backup to start from when the new
// file is later damaged): it is linked there before the rename, so the target never goes missing.
// A copy that could not be kept still replaces the target; `error` then says so.
bool replaceFileDurably(const std::string& side, const std::string& target, const std::string& text,
                        std::string& error, const std::string& keep = {});

// Removes target, and then syncs its folder, so the removal outlasts a power loss. A target that
// is already gone counts as removed. On failure, error says why.
bool removeFileDurably(const std::string& target, std::string& error);
