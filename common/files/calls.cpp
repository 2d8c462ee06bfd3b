// The table of system calls and the descriptor holder.

#include "calls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Made before main() runs, so that a signal handler may use it.
const FileCalls SYSTEM_CALLS;
// Holds the table of system calls the file layer goes through and the pointer choosing which table
// is in use. The FileCalls constructor binds each entry to the matching system call; fileCalls()
// returns the current table, and ScopedFileCalls installs its own copy for its lifetime and
// restores the previous pointer when it ends, so nested scopes must end in reverse order.
// FileDescriptor owns one descriptor, closing it on reset or destruction.
const FileCalls *current = &SYSTEM_CALLS;

} // namespace

FileCalls::FileCalls()
    : openAt([](int dir, const char *name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); }),
      statAt([](int dir, const char *name, struct stat &st, int flags) { return ::fstatat(dir, name, &st, flags); }),
      renameAt([](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
          return ::renameat2(fromDir, from, toDir, to, flags);
      }),
      unlinkAt([](int dir, const char *name, int flags) { return ::unlinkat(dir, name, flags); }),
      changeOwner([](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }),
      sync([](int fd) { return ::fsync(fd); }),
      lock([](int fd, int operation) { return ::flock(fd, operation); }),
      readAt([](int fd, void *buf, size_t n, off_t at) { return at < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, at); })
{
}

const FileCalls &fileCalls() { return *current; }

const FileCalls &systemCalls() { return SYSTEM_CALLS; }

// The table is copied into the scope, so the caller's table need not outlive it.
ScopedFileCalls::ScopedFileCalls(const FileCalls &calls) : cBefore(current), cCalls(calls) { current = &cCalls; }

ScopedFileCalls::~ScopedFileCalls() { current = cBefore; }

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept
{
    // Any descriptor held here is closed and other's is taken over, leaving other at -1.
    if (this != &other)
        reset(other.release());
    return *this;
}

int FileDescriptor::release()
{
    int fd = cFd;
    cFd = -1;
    return fd;
}

void FileDescriptor::reset(int fd)
{
    if (cFd >= 0)
        ::close(cFd);
    cFd = fd;
}

// An errno of 0 shows EIO's text, so a failure that set no error still reads as one.
std::string errorText(int error) { return std::strerror(error != 0 ? error : EIO); }
