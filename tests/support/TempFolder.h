// A fresh folder under the temporary folder, removed with everything in it at the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvara::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, ending with a separator.
    [[nodiscard]] const std::string& path() const { return path_; }
    // path() + relative.
    [[nodiscard]] std::string operator/(std::string_view relative) const;

private:
    std::string path_;
};

// Writes bytes to a file, creating its folders.
void writeFile(const std::string& path, std::string_view bytes);
// The whole file; throws when it cannot be read.
std::string readFile(const std::string& path);
// How many descriptors this process holds open now (entries of /proc/self/fd).
std::size_t openDescriptors();

} // namespace kelvara::test
