/*
 * Gives tests a scratch folder on disk, whole-file reads and writes, and a descriptor count. The
 * constructor makes the folder and keeps its path for joins, and the destructor deletes it.
 * Clean-up errors are dropped, since a destructor must not throw.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvara::test {

TempFolder::TempFolder()
{
    // mkdtemp overwrites the six X's in place, so this must be a writable string ending in them.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern + "/";
}

TempFolder::~TempFolder()
{
    std::error_code error;
    // Deleting entries needs write and search rights on the folder, which a test may have taken
    // away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(path_, error);
}

std::string TempFolder::operator/(std::string_view relative) const
{
    return path_ + std::string(relative);
}

void writeFile(const std::string& path, std::string_view bytes)
{
    const std::filesystem::path file(path);
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    // The listing's own open descriptor is counted too, so compare two counts.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace kelvara::test
