// How the review window matches what the user types against folders: any part of the
// folder's path, case-insensitively, as the path reads on screen ("camera" finds
// /home/me/Pictures/Camera/2024/).
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// typed is empty or found in the folder part of path (up to its last separator).
[[nodiscard]] bool folderMatches(std::string_view path, const QString& typed);

// The folders of paths that typed matches, each once, in the order first met. Keeps the
// preference order of several typed texts when called for each in turn.
[[nodiscard]] std::vector<std::string> matchingFolders(const std::vector<std::string_view>& paths,
                                                       const QString& typed);

} // namespace kelvara
