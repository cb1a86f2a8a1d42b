/*
 * Finds the guide and the default folder by joining names onto programDir, which must therefore
 * end with a separator.
 */
#include "app/AppLinks.h"

#include "platform/Paths.h"

#include <QFile>
#include <QUrl>

#include <filesystem>

namespace kelvara {
namespace {

constexpr const char* GuideName = "README.md";
// The anchor a Markdown renderer gives the guide's "Reporting problems" heading.
constexpr const char* ProblemsSection = "reporting-problems";

} // namespace

std::string helpLinkGuide(const std::string& programDir)
{
    std::string beside = programDir + GuideName;
    if (fileExists(beside))
        return beside;
    // The ".." is folded as text only: /usr/bin/ gives /usr/share/doc/kelvara/README.md, returned
    // whether or not it exists.
    return std::filesystem::path(programDir + "../share/doc/kelvara/" + GuideName).lexically_normal().string();
}

std::string helpLinkProblems(const std::string& programDir)
{
    // The path is escaped on the way out, so a # in a folder name becomes %23 and is not read as
    // the start of the fragment.
    QUrl address = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(helpLinkGuide(programDir))));
    address.setFragment(QString::fromLatin1(ProblemsSection));
    return address.toString(QUrl::FullyEncoded).toStdString();
}

std::string defaultFilesFolder(const std::string& programDir)
{
    if (folderWritable(programDir))
        return programDir;
    return userDataFolder() + "kelvara/";
}

} // namespace kelvara
