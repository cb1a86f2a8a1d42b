/*
 * Tests typed text against the folder part of a path, and lists the distinct folders that match.
 */
#include "app/ReviewFolderMatch.h"

#include "platform/Paths.h"

#include <QByteArray>

#include <unordered_set>

namespace kelvara {

bool folderMatches(std::string_view path, const QString& typed)
{
    if (typed.isEmpty())
        return true;
    const std::size_t end = path.rfind(PathSeparator);
    if (end == std::string_view::npos)
        return false;
    // The separator stays in, so text ending in one can match the last folder as well.
    const QString folder = QString::fromLocal8Bit(QByteArrayView(path.data(), static_cast<qsizetype>(end + 1)));
    return folder.contains(typed, Qt::CaseInsensitive);
}

std::vector<std::string> matchingFolders(const std::vector<std::string_view>& paths, const QString& typed)
{
    std::vector<std::string> folders;
    std::unordered_set<std::string> seen;
    for (const std::string_view path : paths) {
        std::string folder = folderPart(path);
        if (seen.contains(folder))
            continue;
        // Recorded before the test, so a folder that fails is not tested again for its other
        // photos.
        seen.insert(folder);
        if (folderMatches(path, typed))
            folders.push_back(std::move(folder));
    }
    return folders;
}

} // namespace kelvara
