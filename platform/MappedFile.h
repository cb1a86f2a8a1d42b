// A read-only view of a whole file mapped into memory: only the pages that are read are
// ever brought in from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelvara {

class MappedFile {
public:
    MappedFile() = default;
    // Maps size bytes of fd from its start; fd may be closed afterwards. An empty size maps
    // nothing (an empty file cannot be mapped). Returns false, errno set, when mmap fails.
    [[nodiscard]] bool map(int fd, std::size_t size) noexcept;
    ~MappedFile() { unmap(); }
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    MappedFile& operator=(MappedFile&& other) noexcept
    {
        if (this != &other) {
            unmap();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    [[nodiscard]] const std::uint8_t* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    void unmap() noexcept;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace kelvara
