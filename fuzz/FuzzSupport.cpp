/*
 * Gives the fuzz targets their two means of work: a check that aborts the process when it fails,
 * and files for readers that want a path. A MemoryFile holds one input for as long as the object
 * lives. The private folder is made once and shared by every later input of the process.
 */
#include "fuzz/FuzzSupport.h"

#include "platform/Paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

namespace kelvara::fuzz {
namespace {

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::abort();
}

void removePrivateFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(privateFolder(), ignored);
}

} // namespace

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

MemoryFile::MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC))
{
    if (!fd_)
        fail("memfd_create");
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the rest is offered again; an empty input writes
    // nothing.
    while (done < size) {
        const ssize_t written = ::write(fd_.get(), data + done, size - done);
        if (written <= 0)
            fail("write to the memory file");
        done += static_cast<std::size_t>(written);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_.get());
}

const std::string& privateFolder()
{
    static const std::string folder = [] {
        std::string pattern = temporaryFolder() + "kelvara-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            fail("mkdtemp");
        return includeTrailingSeparator(pattern);
    }();
    // Registered once folder is built, so at exit the handler runs before that string is
    // destroyed.
    static const bool removedAtExit = std::atexit(removePrivateFolder) == 0;
    (void)removedAtExit;
    return folder;
}

} // namespace kelvara::fuzz
