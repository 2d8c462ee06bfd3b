// The temporary files that a run has made and not yet put in place, how
// each stands against its target, and the one step that takes a file back
// out of its place, shared by a commit that fails and by the cleanup when
// the run ends early: on any signal whose default action ends the process
// and that can be caught (where that signal still has its default action
// when the first file is made; a fault on an overflowing stack included),
// at exit(), when it runs out of memory and when an assertion or an
// uncaught exception aborts it. Only the process that listed a file takes
// it back: a forked child that ends leaves its parent's files alone.
//
//   PendingFile pending;
//   pending.enlist(dirFd, "app.cof.tmpAb12Cd", "app.cof", ino);
//   ... exchange the two names, then pending.setState(PendingFile::Exchanged) ...
//   pending.delist();
#pragma once

#include "calls.h"

#include <csignal>
#include <string>
#include <sys/types.h>

class PendingFile
{
public:
    // What the temporary's name and the target's name hold.
    enum State {
        Written,   // the temporary: the new file, not yet in place
        Exchanged, // the target: the new file; the temporary: the file it replaced
        Taken,     // the target: the new file, which took a name that held none
        Stranded,  // the temporary: a replaced file that could not be put back
    };

    PendingFile() = default;
    // Takes the file off the list; the files themselves stay.
    ~PendingFile() { delist(); }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Lists the new file (inode ino) made as temp beside target in the
    // directory open as dirFd, Written; the descriptor must stay open while
    // it is listed.
    void enlist(int dirFd, const std::string &temp, const std::string &target, ino_t ino);
    void setState(State state);
    // Takes the file off the list; the files themselves stay.
    void delist();
    bool listed() const { return cListed; }
    State state() const { return cState; }
    int dirFd() const { return cDirFd; }
    const std::string &temp() const { return cTemp; }
    const std::string &target() const { return cTarget; }
    ino_t ino() const { return cIno; }

    // Takes the new file back out: a Written one is removed, an Exchanged
    // one exchanged back with the file it replaced, a Taken one removed
    // from the name it took. The file it replaced is never removed: when
    // it cannot be put back, it keeps the temporary's name (Stranded) and
    // false comes back. Async-signal-safe with systemCalls(); the file
    // stays listed. A file that could not be removed on the way stays
    // too: leftError() says why, leftAtTarget() whether it is the new file
    // at the target's name rather than the temporary.
    bool takeBack(const FileCalls &calls);
    int leftError() const { return cLeftError; }
    void forgetLeft() { cLeftError = 0; }
    bool leftAtTarget() const { return cLeftAtTarget; }

private:
    friend struct PendingList;

    // Not changed while listed but with the cleanup signals held back: the
    // handler reads them.
    std::string cTemp;
    std::string cTarget;
    State cState = Written;
    ino_t cIno = 0;
    int cLeftError = 0;         // errno of a removal takeBack() could not make
    bool cLeftAtTarget = false; // ... of the target's name, else the temporary's
    pid_t cPid = 0; // the process that listed it
    int cDirFd = -1;
    bool cListed = false;
    PendingFile *cPrev = nullptr;
    PendingFile *cNext = nullptr;
};

// Holds back the signals that end the run early for its lifetime, so that
// a change of the list, or files put in place together, are never cut in
// two by one of them. The signals of a fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS) are not held back: held back, a fault would end
// the program at once, without its cleanup. One of them that another
// process sends meanwhile (kill) is held back by its handler instead, and
// taken when the last CleanupSignalsBlocked ends. The first one made
// installs the handlers.
class CleanupSignalsBlocked
{
public:
    CleanupSignalsBlocked();
    ~CleanupSignalsBlocked();
    CleanupSignalsBlocked(const CleanupSignalsBlocked &) = delete;
    CleanupSignalsBlocked &operator=(const CleanupSignalsBlocked &) = delete;

private:
    sigset_t cOld;
};
