// Things at a path that are not regular files (a FIFO, a socket), and a deadline for work that
// could block on one: what a hostile local user can leave where the program looks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvara::test {

// A hang is far beyond any honest run of these small fixtures.
inline constexpr std::chrono::seconds HangDeadline{20};

inline void makeFifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0666) != 0)
        throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
}

// A socket bound at path; the descriptor stays open for the test's lifetime.
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof(address.sun_path))
            throw std::runtime_error("no socket at " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
    }
    ~BoundSocket() { ::close(fd_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int fd_;
};

// Runs work on a thread of its own and gives its result (or rethrows what it threw). When it
// has not finished by the deadline, the test fails and the FIFOs are opened for writing and
// closed again, over and over, so an open or read blocked on one returns and the thread ends.
template <class Work> auto withinDeadline(Work work, const std::vector<std::string>& fifos = {}) -> decltype(work())
{
    std::future<decltype(work())> result = std::async(std::launch::async, std::move(work));
    if (result.wait_for(HangDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "still blocked after " << HangDeadline.count() << " s";
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            for (const std::string& fifo : fifos) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                // A reader that writes, and so holds the pipe full, gets emptied.
                const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (reader >= 0) {
                    char buffer[65536];
                    while (::read(reader, buffer, sizeof buffer) > 0) {
                    }
                    ::close(reader);
                }
            }
    }
    return result.get();
}

} // namespace kelvara::test
