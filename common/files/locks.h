// The exclusive lock a run takes on a library, or on the directory of
// files put in place together, against other runs. Internal to the file
// layer.
//
// A lock is advisory, and anyone who may open the file (a library to read,
// a directory to list) can take one: the lock is waited for only while the
// user's own programs hold it, as parallel builds that update one library
// do, however long that takes. One that the kernel's lock table shows held
// by another user's program is not waited for at all, and one whose holder
// cannot be told (the table is not there, or names no process of ours to
// see) is waited for a bounded time, so that nobody can hold a run up for
// ever.
#pragma once

#include <string>

struct LockTaken
{
    enum Kind {
        Locked,
        HeldByAnotherUser, // another user's program holds it
        HeldTooLong,       // a holder that cannot be told held it past the bound
        Refused,           // the file system refused it (error)
    } kind = Locked;
    int error = 0;

    explicit operator bool() const { return kind == Locked; }
    // Why the lock was not taken, of the file the lock is on ("its lock",
    // "its directory's lock").
    std::string text(const std::string &whose) const;
};

// How long a lock whose holder cannot be told is waited for.
const int UNKNOWN_HOLDER_PATIENCE_S = 60;

// Takes an exclusive lock on the open file fd, waiting as above.
LockTaken lockExclusive(int fd);
