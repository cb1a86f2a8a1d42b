// A photo of a pair that is no regular file (a FIFO, a device, a socket) fails as a photo that
// cannot be read, at once: nothing waits for a writer that never comes, nor reads a device.
#include "compare/CompareRun.h"
#include "compare/JpegHeader.h"
#include "compare/PhotoFacts.h"

#include "platform/Errors.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/platform/SpecialFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kelvara {
namespace {

using test::withinDeadline;

struct NotAFile {
    const char* name;
    std::string path;
};

class NotAFilePhoto : public ::testing::Test {
protected:
    NotAFilePhoto() : socket_(folder / "socket.jpg")
    {
        test::makeFifo(folder / "fifo.jpg");
        test::writeHeaderOnlyPhoto(folder / "a.jpg", 800, 600);
    }

    // The cannot-read error, whichever reason the system gives.
    static void expectCannotOpen(const std::function<void()>& read, const std::string& path)
    {
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("Cannot open file \"" + path + "\". ")) << error.what();
        }
    }

    test::TempFolder folder;
    const std::vector<NotAFile> cases{
        {"FIFO", folder / "fifo.jpg"}, {"device", "/dev/zero"}, {"socket", folder / "socket.jpg"}};
    const std::vector<std::string> fifos{folder / "fifo.jpg"};

private:
    test::BoundSocket socket_;
};

TEST_F(NotAFilePhoto, HeaderAndFileFactsRefuseIt)
{
    for (const NotAFile& row : cases) {
        SCOPED_TRACE(row.name);
        const std::size_t descriptors = test::openDescriptors();
        withinDeadline([&] { expectCannotOpen([&] { (void)readJpegHeaderSize(row.path); }, row.path); }, fifos);
        withinDeadline([&] { expectCannotOpen([&] { (void)readPhotoFileFacts(row.path); }, row.path); }, fifos);
        EXPECT_EQ(test::openDescriptors(), descriptors);
    }
}

TEST_F(NotAFilePhoto, ComparePairingItFailsWithTheCannotReadError)
{
    for (const NotAFile& row : cases) {
        SCOPED_TRACE(row.name);
        TStringList work;
        work.add(test::workDataLine(folder / "a.jpg", {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}));
        work.add(test::workDataLine(row.path, {101, 101, 101, 101, 101, 101, 101, 101, 101, 101, 101, 101}));
        CompareSettings settings;
        settings.appTitle = "Kelvara";
        settings.resultFile = [this] { return folder / "Result.html"; };
        CompareProgress progress;
        withinDeadline([&] { expectCannotOpen([&] { (void)runCompare(work, settings, progress); }, row.path); }, fifos);
        EXPECT_FALSE(std::filesystem::exists(folder / "Result.html"));
    }
}

} // namespace
} // namespace kelvara
