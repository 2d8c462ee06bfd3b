// The system calls that the file layer makes where a test must make them
// fail or race with another program, as one table: the layer's only test
// seam. A program always runs with the system's own calls; a test installs
// a table of its own for a while (ScopedFileCalls). Also the descriptor
// holder and the error texts the layer shares.
#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

struct FileCalls
{
    // The system's own calls, and no hooks.
    FileCalls();

    std::function<int(int dir, const char *name, int flags, mode_t mode)> openAt;
    // fstatat()
    std::function<int(int dir, const char *name, struct stat &st, int flags)> statAt;
    // renameat2()
    std::function<int(int fromDir, const char *from, int toDir, const char *to, unsigned flags)> renameAt;
    // unlinkat()
    std::function<int(int dir, const char *name, int flags)> unlinkAt;
    // fchown()
    std::function<int(int fd, uid_t owner, gid_t group)> changeOwner;
    // fsync(): of a file before it is put in place, and of its directory after.
    std::function<int(int fd)> sync;
    // flock()
    std::function<int(int fd, int operation)> lock;
    // pread(), or read() where at is -1: how inputs are read.
    std::function<ssize_t(int fd, void *buf, size_t n, off_t at)> readAt;
    // Runs right before each file is put in place, while the cleanup
    // signals are held back (a test changes the target there).
    std::function<void()> beforePlacing;
    // Runs once an input has been opened and sized, before it is read (a
    // test cuts the file there).
    std::function<void(int fd)> afterSizing;
};

// The table in use.
const FileCalls &fileCalls();
// The system's own calls, safe to make from a signal handler.
const FileCalls &systemCalls();

// Puts a table in use for its lifetime.
class ScopedFileCalls
{
public:
    explicit ScopedFileCalls(const FileCalls &calls);
    ~ScopedFileCalls();
    ScopedFileCalls(const ScopedFileCalls &) = delete;
    ScopedFileCalls &operator=(const ScopedFileCalls &) = delete;

private:
    const FileCalls *cBefore;
    FileCalls cCalls;
};

// An open descriptor, closed with its holder.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : cFd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor &&other) noexcept : cFd(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return cFd; }
    bool valid() const { return cFd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int cFd = -1;
};

// The text of an errno value; that of EIO for 0.
std::string errorText(int error);
