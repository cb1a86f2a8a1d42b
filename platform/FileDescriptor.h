// An open file descriptor that closes itself, so no path out of a function leaks one.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <utility>

struct stat;

namespace kelvara {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Closes now and reports it: 0, or the errno of a failed close (a write the kernel
    // could not complete shows up here). Closed either way.
    int close() noexcept;
    // Closes, ignoring the outcome.
    void reset(int fd = -1) noexcept;
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added and EINTR retried; the descriptor is invalid on failure,
// errno then says why.
[[nodiscard]] FileDescriptor openFile(const char* path, int flags, unsigned mode = 0);

// Reads size bytes into `into`, or as many as there are before the file's end, retrying
// interrupted and short reads. The count read, or -1 with errno saying why.
[[nodiscard]] ssize_t readUpTo(int fd, void* into, std::size_t size);

// Opens path for reading and fills status through the descriptor opened. Throws EFOpenError
// naming path, with EISDIR for a folder: what every reader of the program says.
[[nodiscard]] FileDescriptor openForReading(const std::string& path, struct stat& status);

// openForReading for what must be a regular file, such as a photo: the open never waits (for
// the writer of a FIFO, or on a device), and anything but a regular file fails as openForReading
// fails, with EISDIR for a folder and ENXIO, what open says for a socket, for the rest.
[[nodiscard]] FileDescriptor openRegularForReading(const std::string& path, struct stat& status);

// A new, empty file for reading and writing that no one else can reach: unnamed in folder
// (O_TMPFILE), or, where the file system has no unnamed files or viaPrivateFolder asks for that
// way, made in a private folder (mkdtemp) that is removed with the name at once. Nothing of it
// stays on disk once the descriptor is closed, even after a kill. Invalid on failure, errno then
// says why.
[[nodiscard]] FileDescriptor createUnnamedFile(const std::string& folder, bool viaPrivateFolder = false);

} // namespace kelvara
