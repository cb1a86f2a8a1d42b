#include "app/AppLinks.h"
#include "help/LinkLabel.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ModalHelp.h"
#include "tests/support/TempFolder.h"

#include <QLineEdit>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace kelvara::test {
namespace {

// Points XDG_DATA_HOME somewhere for one scope and puts the old value back.
class DataHome {
public:
    explicit DataHome(const std::string& folder)
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            old_ = old;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataHome()
    {
        if (old_)
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    std::optional<std::string> old_;
};

TEST(AppLinks, TheGuideIsBesideTheProgramOrInTheInstalledDocFolder)
{
    TempFolder folder;
    writeFile(folder / "build/app/README.md", "guide");
    writeFile(folder / "prefix/share/doc/kelvara/README.md", "guide");
    const struct {
        const char* name;
        std::string programDir;
        std::string guide;
    } cases[] = {
        {"build tree", folder / "build/app/", folder / "build/app/README.md"},
        {"installed", folder / "prefix/bin/", folder / "prefix/share/doc/kelvara/README.md"},
        // Nothing found: the installed place is the one that should hold it.
        {"neither", folder / "bare/bin/", folder / "bare/share/doc/kelvara/README.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(helpLinkGuide(c.programDir), c.guide);
    }
}

TEST(AppLinks, TheProblemsLinkIsTheGuidesSectionAsAnEncodedAddress)
{
    TempFolder folder;
    writeFile(folder / "my programs/share/doc/kelvara/README.md", "guide");
    EXPECT_EQ(helpLinkProblems(folder / "my programs/bin/"),
              "file://" + folder.path() + "my%20programs/share/doc/kelvara/README.md#reporting-problems");
}

TEST(AppLinks, TheGuideHasTheSectionTheProblemsLinkOpens)
{
    // The anchor a Markdown renderer makes of the heading.
    std::ifstream guide(KELVARA_SOURCE_DIR "/README.md");
    std::ostringstream text;
    text << guide.rdbuf();
    EXPECT_NE(text.str().find("\n## Reporting problems\n"), std::string::npos);
    // The build copies the guide beside the window program, so the link works there too.
    EXPECT_EQ(helpLinkGuide(KELVARA_BINARY_DIR "/app/"), KELVARA_BINARY_DIR "/app/README.md");
}

TEST(AppLinks, FilesDefaultToAWritableProgramFolderElseTheUsersDataFolder)
{
    TempFolder folder;
    const DataHome dataHome(folder / "data");
    const struct {
        const char* name;
        std::string programDir;
        std::string expected;
    } cases[] = {
        {"writable", folder.path(), folder.path()},
        // A folder the user cannot create files in; even root cannot in a missing one.
        {"missing", folder / "no such/bin/", folder / "data/kelvara/"},
        {"a file", folder / "data", folder / "data/kelvara/"},
    };
    writeFile(folder / "data", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaultFilesFolder(c.programDir), c.expected);
    }
}

using AppLinksInWindow = MainWindowTest;

TEST_F(AppLinksInWindow, StartUpStepsTakeTheLinksAndTheFilesFolderFromTheProgramsFolder)
{
    EXPECT_EQ(form->HelpLink1, helpLinkGuide(form->ProgramDir));
    EXPECT_EQ(form->HelpLink2, helpLinkProblems(form->ProgramDir));
    // The test program's folder is writable, so the files start beside it.
    EXPECT_EQ(form->Edit1->text().toStdString(), defaultFilesFolder(form->ProgramDir) + "Work.txt");
}

TEST_F(AppLinksInWindow, TheHelpWindowsLinksCarryTheirWholeAddressAsATip)
{
    form->HelpLink2 = "file:///a/long/way/down/share/doc/kelvara/README.md#reporting-problems";
    runHelpCommand(*form, *help, [&] {
        EXPECT_EQ(help->Label4->toolTip(), QString::fromStdString(form->HelpLink1));
        EXPECT_EQ(help->Label5->toolTip(), QString::fromStdString(form->HelpLink2));
    });
}

} // namespace
} // namespace kelvara::test
