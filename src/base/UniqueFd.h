/*
 * Ties a POSIX descriptor to one owner, which closes it on destruction or when reset replaces it.
 * Moving passes it on through release, which leaves -1 behind, so two owners never close the same
 * descriptor.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace base {

// A file descriptor that is closed when its owner goes; -1 holds none.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1)
        : fd_(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept
        : fd_(other.release())
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The caller takes over closing the returned descriptor.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace base
