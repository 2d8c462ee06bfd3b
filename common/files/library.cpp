// The library that a command of the librarian rewrites.
//
// Its name is walked once; the file is locked, read through the locked
// descriptor, and the new library made and put in place in the directory
// the walk reached. The lock is an advisory one that only runs of the
// librarian take (waited for while the user's own runs hold it, see
// locks.h): against any other program that changes the library
// meanwhile (by rename, or in place as cp does), the new library takes the
// old one's place only while the file it replaces is still the locked one,
// unchanged. A run that finishes puts its new library in place of the old
// one, so the file a waiting run was granted the lock on may no longer be
// the library: after every grant the directory is asked again what the
// name holds, and the lock is taken anew on the file it holds now until
// the two agree.

#include "input.h"
#include "locks.h"
#include "output.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>


struct LibraryHold
{
    std::string name;
    WalkedName where;
    bool walked = false;
    std::string walkError; // why the walk failed, reported when the file is used
    FileDescriptor locked;
    int lockOpenError = 0; // why the file could not be opened to be locked
    struct stat state {};  // the locked file as the lock found it
};

namespace {

// Why the file a library's name leads to is none that a new library could
// replace; empty when it is (or there is none yet).
std::string unreplaceable(const std::string &name, const WalkedName &where)
{
    if (!where.exists)
        return "";
    if (where.plantedByAnother())
        return plantedText(name);
    if (where.standsForDescriptor())
        return "'" + name + "' stands for an open descriptor, not a file that can be replaced";
    if (S_ISDIR(where.st.st_mode))
        return errorText(EISDIR);
    if (!S_ISREG(where.st.st_mode)) {
        const char *kind = S_ISFIFO(where.st.st_mode) ? "a FIFO" : S_ISSOCK(where.st.st_mode) ? "a socket" : "a device";
        return "'" + name + "' is " + kind + ", not a file that can be replaced";
    }
    return "";
}

// The walked regular file, opened without following a link and without
// waiting: for reading and writing where the user may (some file systems
// grant an exclusive lock only then), else for reading; also where another
// program's lease on the file (a file server's) holds up an open for
// writing.
int openForLock(const WalkedName &where)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = fileCalls().openAt(where.dir.get(), where.leaf.c_str(), O_RDWR | flags, 0);
    if (fd < 0 &&
        (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM || errno == EWOULDBLOCK))
        fd = fileCalls().openAt(where.dir.get(), where.leaf.c_str(), O_RDONLY | flags, 0);
    return fd;
}

} // namespace

Library::Library() : cHold(std::make_unique<LibraryHold>()) {}
Library::~Library() = default;

Status Library::open(const std::string &name)
{
    LibraryHold &hold = *cHold;
    hold.name = name;
    hold.locked.reset();
    hold.lockOpenError = 0;
    // A walk that fails is reported when the library is read or written,
    // as for any input or output.
    hold.walked = walkName(name, Links::Follow, hold.where, hold.walkError);
    std::string why = hold.walked ? unreplaceable(name, hold.where) : "";
    return why.empty() ? Status() : Status::failed(why);
}

Status Library::lock()
{
    LibraryHold &hold = *cHold;
    while (hold.walked && hold.where.exists) {
        FileDescriptor fd(openForLock(hold.where));
        struct stat held;
        // One that cannot be opened is not locked, nor read: the reader
        // says why.
        if (!fd.valid()) {
            hold.lockOpenError = errno;
            return Status();
        }
        if (::fstat(fd.get(), &held) == 0 && sameInode(held, hold.where.st)) {
            if (LockTaken taken = lockExclusive(fd.get()); !taken)
                return Status::failed(taken.text("its lock"));
            // The name must still hold the file locked; a check that fails
            // for its own reason says so.
            struct stat now;
            bool found = fileCalls().statAt(hold.where.dir.get(), hold.where.leaf.c_str(), now, AT_SYMLINK_NOFOLLOW) == 0;
            if (!found && errno != ENOENT)
                return Status::failed(errorText(errno));
            if (found && sameInode(now, held) && ::fstat(fd.get(), &hold.state) == 0) {
                hold.locked = std::move(fd);
                return Status();
            }
        }
        // Replaced since the walk or while waiting: the new library.
        if (Status again = open(hold.name); !again)
            return again;
    }
    return Status();
}

Status Library::read(FileBytes &bytes)
{
    LibraryHold &hold = *cHold;
    if (!hold.walked)
        return Status::failed(hold.walkError);
    if (!hold.where.exists)
        return Status::failed(errorText(ENOENT));
    int fd;
    int error = 0;
    if (hold.lockOpenError != 0)
        return inputFailure(hold.lockOpenError);
    if (hold.locked.valid()) {
        fd = ::fcntl(hold.locked.get(), F_DUPFD_CLOEXEC, 0);
        error = fd < 0 ? errno : 0;
        if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
            error = errno;
            ::close(fd);
            fd = -1;
        }
    } else {
        // Only while the name holds the file walked to.
        fd = openWalkedFile(hold.where.dir.get(), hold.where.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, hold.where.st,
                            error);
    }
    if (fd < 0)
        return inputFailure(error);
    return readDescriptor(bytes, fd);
}

Status Library::openOutput(Output &out)
{
    LibraryHold &hold = *cHold;
    if (!hold.walked)
        return Status::failed(hold.walkError);
    return OutputFile::of(out).open(hold.name, hold.where, false);
}

Status Library::commitIfUnchanged(Output &out)
{
    LibraryHold &hold = *cHold;
    OutputFile::Expected expected;
    expected.kind = hold.where.exists ? OutputFile::Expected::Unchanged : OutputFile::Expected::Nothing;
    // One that could not be opened to be locked is replaced only while it
    // is still the file the walk found.
    expected.old = hold.locked.valid() ? hold.state : hold.where.st;
    return commitFiles({&OutputFile::of(out)}, expected);
}
