// The library that the librarian rewrites: what a command refuses to
// rewrite before it reads it, the lock that makes each command that changes
// a library wait for the others (no run's change is lost, and a run that
// waits for its member files holds up no other), and a run that cannot keep
// the library it locked changing nothing.

#include "archive.h"
#include "archiver.h"
#include "arparser.h"
#include "coffbuilder.h"
#include "diag.h"
#include "files/calls.h"
#include "files/files.h"
#include "reportcapture.h"
#include "tooltest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

using Args = std::vector<std::string>;

// Starts quessel with the arguments in the directory, its console appended
// to the file console, its files no larger than 4 MB, and ended by its
// alarm after two minutes should it wait for ever; with fd3, that file
// open for reading and writing as its descriptor 3.
pid_t startQuessel(const std::string &dir, const Args &args, const std::string &console, const std::string &fd3 = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        ::alarm(120);
        struct rlimit size = {4 << 20, 4 << 20};
        int out = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(dir.c_str()) != 0 ||
            setrlimit(RLIMIT_FSIZE, &size) != 0 || (!fd3.empty() && dup2(open(fd3.c_str(), O_RDWR), 3) != 3))
            _exit(126);
        std::vector<char *> argv{const_cast<char *>(QUESSEL_EXE)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUESSEL_EXE, argv.data());
        _exit(127);
    }
    return pid;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The wait status of a run once it ends; one that would wait for ever is
// ended by its alarm.
int statusOf(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

// Runs one quessel per argument list, eight at a time; the number of runs
// that did not exit with 0.
int runConcurrently(const std::string &dir, const std::vector<Args> &runs, const std::string &console)
{
    std::deque<pid_t> running;
    int failed = 0;
    auto waitOldest = [&] {
        int status = 0;
        failed += waitpid(running.front(), &status, 0) < 0 || !exitedWith(status, 0);
        running.pop_front();
    };
    for (const Args &args : runs) {
        if (running.size() == 8)
            waitOldest();
        running.push_back(startQuessel(dir, args, console));
    }
    while (!running.empty())
        waitOldest();
    return failed;
}

std::set<std::string> memberNames(const std::string &library)
{
    std::set<std::string> names;
    std::unique_ptr<Archive> ar = Archive::make(library);
    EXPECT_TRUE(ar);
    for (size_t i = 0; ar && i < ar->cMembers.size(); ++i)
        names.insert(ar->cMembers[i]->name());
    return names;
}

const std::string ONE_ERROR = "Errors    : 1\nWarnings  : 0\n\n";

} // namespace

TEST(LibraryFiles, ACommandThatRewritesTheLibraryRefusesWhatItCouldNotReplace)
{
    // At once, before reading or locking it: a link to a descriptor open on
    // the library (written at the shared offset and never cut, it would be
    // corrupted), a FIFO, a socket, a device node of the test's own, and
    // another user's library in a sticky directory, which the test holds
    // locked. The message names the library and why. A run that waited for
    // the FIFO's writer or the held lock would wait until its alarm ends it.
    struct Case
    {
        const char *what;
        Args args;
        std::string why;
        const char *root = nullptr; // why the case needs root
    };
    auto is = [](const std::string &name, const std::string &what) {
        return "'" + name + "' " + what + ", not a file that can be replaced";
    };
    const Case cases[] = {
        {.what = "/d through a descriptor link", .args = {"/d", "fd.lib", "x.o"},
         .why = is("fd.lib", "stands for an open descriptor")},
        {.what = "/r through a descriptor link", .args = {"/r", "fd.lib", "a.o"},
         .why = is("fd.lib", "stands for an open descriptor")},
        {.what = "/c through a descriptor link", .args = {"/c", "fd.lib", "a.o"},
         .why = is("fd.lib", "stands for an open descriptor")},
        {.what = "/r of a FIFO", .args = {"/r", "fifo.lib", "a.o"}, .why = is("fifo.lib", "is a FIFO")},
        {.what = "/d of a socket", .args = {"/d", "sock.lib", "x.o"}, .why = is("sock.lib", "is a socket")},
        {.what = "/c over a device node", .args = {"/c", "dev.lib", "a.o"}, .why = is("dev.lib", "is a device"),
         .root = "to make a device node"},
        {.what = "/r of another user's library in a sticky directory, held locked", .args = {"/r", "pub/lib.lib", "a.o"},
         .why = "'pub/lib.lib' belongs to another user in a directory that everyone may write",
         .root = "to give a file to another user"},
    };
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root && ::geteuid() != 0) {
            skipped += std::string("\n  ") + c.what + ": needs root " + c.root;
            continue;
        }
        TempDir dir, elsewhere;
        const std::vector<uint8_t> library = ArchiveBuilder().member("x.o", CoffBuilder()).bytes();
        dir.write("a.o", CoffBuilder().section(".code", SCN_CODE, {1}).bytes());
        dir.write("lib.lib", library);
        ASSERT_EQ(::symlink("/dev/fd/3", dir.file("fd.lib").c_str()), 0);
        ASSERT_EQ(::mkfifo(dir.file("fifo.lib").c_str(), 0600), 0);
        FileDescriptor sock(::socket(AF_UNIX, SOCK_STREAM, 0));
        struct sockaddr_un at = {.sun_family = AF_UNIX, .sun_path = {}};
        std::snprintf(at.sun_path, sizeof at.sun_path, "%s", dir.file("sock.lib").c_str());
        ASSERT_EQ(::bind(sock.get(), reinterpret_cast<struct sockaddr *>(&at), sizeof at), 0);
        FileDescriptor held;
        if (c.root) {
            ASSERT_EQ(::mknod(dir.file("dev.lib").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            ASSERT_EQ(::mkdir(dir.file("pub").c_str(), 01777), 0);
            ASSERT_EQ(::chmod(dir.file("pub").c_str(), 01777), 0);
            dir.write("pub/lib.lib", library);
            ASSERT_EQ(::chown(dir.file("pub/lib.lib").c_str(), 65534, 65534), 0);
            held.reset(::open(dir.file("pub/lib.lib").c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        }
        // fd.lib is not followed here: in the test it stands for the test's own descriptor 3.
        const std::vector<std::string> names = dir.list();
        int status = statusOf(startQuessel(dir.path(), c.args, elsewhere.file("console"), dir.file("lib.lib")));
        EXPECT_TRUE(exitedWith(status, 1)) << status;
        const std::string console = elsewhere.readText("console");
        EXPECT_TRUE(console.ends_with("Error - Could not open library file '" + c.args[1] + "' for writing: " + c.why +
                                      ".\n" + ONE_ERROR))
            << console;
        EXPECT_EQ(dir.list(), names);
        EXPECT_EQ(dir.read("lib.lib"), library);
        EXPECT_TRUE(!c.root || dir.read("pub/lib.lib") == library);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "rows skipped:" << skipped;
}

TEST(LibraryFiles, OpenAndLockTakeHoldOfARegularFileOnly)
{
    // The lock is taken on what the name leads to, and on nothing else: a
    // directory or FIFO is refused, and a file swapped for a FIFO between
    // the walk and the open is neither locked nor waited for. A file that
    // may not be opened for writing now is locked through a reading end.
    enum Outcome { OpenRefused, LockRefused, NotHeld, Held };
    TempDir dir;
    dir.write("lib.lib", ArchiveBuilder().bytes());
    dir.write("swapped.lib", ArchiveBuilder().bytes());
    ASSERT_EQ(symlink("lib.lib", dir.file("link.lib").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("dir.lib").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.lib").c_str(), 0600), 0);
    FileCalls swapping;
    dir.write("leased.lib", ArchiveBuilder().bytes());
    swapping.openAt = [&](int at, const char *name, int flags, mode_t mode) {
        if (std::string(name) == "swapped.lib" && !(flags & O_PATH) && unlink(dir.file(name).c_str()) == 0)
            mkfifo(dir.file(name).c_str(), 0600);
        // Another program's lease holds up an open for writing, as a file
        // server's does.
        if (std::string(name) == "leased.lib" && (flags & O_ACCMODE) == O_RDWR)
            return errno = EWOULDBLOCK, -1;
        return systemCalls().openAt(at, name, flags, mode);
    };
    ScopedFileCalls seam(swapping);
    const std::pair<const char *, Outcome> cases[] = {{"lib.lib", Held},         {"link.lib", Held},
                                                      {"none.lib", NotHeld},     {"dir.lib", OpenRefused},
                                                      {"pipe.lib", OpenRefused}, {"swapped.lib", LockRefused},
                                                      {"leased.lib", Held}};
    for (const auto &[name, outcome] : cases) {
        SCOPED_TRACE(name);
        ::alarm(20);
        Library library;
        bool opened = bool(library.open(dir.file(name)));
        bool locked = opened && library.lock();
        ::alarm(0);
        FileDescriptor mine(::open(dir.file(name).c_str(), O_RDONLY | O_NONBLOCK));
        bool held = mine.valid() && ::flock(mine.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        EXPECT_EQ(opened, outcome != OpenRefused);
        EXPECT_EQ(locked, outcome >= NotHeld);
        EXPECT_EQ(held, outcome == Held);
    }
}

TEST(LibrarianConcurrency, ConcurrentReplacesAndDeletesLoseNoMember)
{
    // Fifty runs each add their own member; then twenty-five runs each
    // delete one of the even-numbered ones.
    TempDir dir, elsewhere;
    dir.write("lib.lib", ArchiveBuilder().bytes());
    std::vector<Args> adds, deletes;
    std::set<std::string> all, odd;
    for (int k = 0; k < 50; ++k) {
        std::string name = "m" + std::to_string(k) + ".o";
        std::string symbol = "s" + std::to_string(k);
        dir.write(name, CoffBuilder().section(".code", SCN_CODE, {uint8_t(k)}).symbol(symbol, 0, ".code", C_EXT).bytes());
        adds.push_back({"/q", "/r", "lib.lib", name});
        all.insert(name);
        if (k % 2 == 0)
            deletes.push_back({"/q", "/d", "lib.lib", name});
        else
            odd.insert(name);
    }
    EXPECT_EQ(runConcurrently(dir.path(), adds, elsewhere.file("console")), 0);
    EXPECT_EQ(memberNames(dir.file("lib.lib")), all);
    EXPECT_EQ(runConcurrently(dir.path(), deletes, elsewhere.file("console")), 0);
    EXPECT_EQ(memberNames(dir.file("lib.lib")), odd);
    EXPECT_EQ(dir.list().size(), 51u); // no temporary file stays behind
}

TEST(LibrarianConcurrency, OnlyCommandsThatChangeTheLibraryWaitForItsLock)
{
    // The test holds the lock. A command that only reads finishes
    // meanwhile. One that changes the library is refused the lock and waits
    // while the user's own program (the test) holds it: the test lets go
    // once the run has been refused three times, the library unchanged so
    // far, and the run completes.
    const std::pair<ArCommand, std::string> cases[] = {{ArCommand::cmdCreate, "/c"}, {ArCommand::cmdReplace, "/r"},
                                                       {ArCommand::cmdDelete, "/d"}, {ArCommand::cmdList, "/t"},
                                                       {ArCommand::cmdExtract, "/x"}};
    for (const auto &[command, name] : cases) {
        SCOPED_TRACE(name);
        TempDir dir, elsewhere;
        dir.write("a.o", CoffBuilder().section(".code", SCN_CODE, {1}).bytes());
        const std::vector<uint8_t> before = ArchiveBuilder().member("x.o", CoffBuilder()).bytes();
        dir.write("lib.lib", before);
        FileDescriptor mine(::open(dir.file("lib.lib").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(mine.get(), LOCK_EX), 0);
        if (command == ArCommand::cmdList || command == ArCommand::cmdExtract) {
            // Another process, so that /x extracts in the test's directory.
            int status = statusOf(startQuessel(dir.path(), {name, "lib.lib"}, elsewhere.file("console")));
            EXPECT_TRUE(exitedWith(status, 0)) << status;
            continue;
        }
        int refused = 0;
        bool unchangedMeanwhile = false;
        FileCalls calls;
        calls.lock = [&](int fd, int operation) {
            int result = systemCalls().lock(fd, operation);
            if (result != 0 && errno == EWOULDBLOCK && ++refused == 3) {
                unchangedMeanwhile = dir.read("lib.lib") == before;
                mine.reset();
            }
            return result;
        };
        ScopedFileCalls seam(calls);
        Archiver archiver;
        std::string msg;
        ASSERT_TRUE(archiver.setCommand(uint8_t(command), dir.file("lib.lib"),
                                        {command == ArCommand::cmdDelete ? "x.o" : dir.file("a.o")}, msg));
        ::alarm(120);
        EXPECT_TRUE(archiver.run());
        ::alarm(0);
        EXPECT_EQ(refused, 3);
        EXPECT_TRUE(unchangedMeanwhile);
        EXPECT_NE(dir.read("lib.lib"), before);
    }
}

TEST(LibrarianConcurrency, AMemberFileThatWaitsHoldsUpNoOtherRun)
{
    // "/r" given a FIFO as its member file reads it before it takes the
    // lock: while it waits for the FIFO's bytes, another "/r" and a "/t"
    // finish, and once the FIFO is fed both new members are in the library.
    // Were the others held up, their alarms would end them.
    TempDir dir, elsewhere;
    const std::string console = elsewhere.file("console"), fifo = dir.file("fifo.o");
    dir.write("lib.lib", ArchiveBuilder().bytes());
    dir.write("b.o", CoffBuilder().section(".code", SCN_CODE, {2}).bytes());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A writer before the run opens it (a FIFO without one reads as empty),
    // opened while a reading end is held for the moment: the test reads
    // none of it, and the forked child, until its exec, only writes it.
    FileDescriptor writer;
    {
        FileDescriptor reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        writer.reset(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    ASSERT_TRUE(writer.valid());
    pid_t waiting = startQuessel(dir.path(), {"/r", "lib.lib", "fifo.o"}, console);
    // A second writer is let through by the first reader to open the FIFO,
    // which can only be the run.
    ::alarm(120);
    FileDescriptor feed(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ::alarm(0);
    ASSERT_TRUE(feed.valid());
    EXPECT_TRUE(exitedWith(statusOf(startQuessel(dir.path(), {"/r", "lib.lib", "b.o"}, console)), 0));
    EXPECT_TRUE(exitedWith(statusOf(startQuessel(dir.path(), {"/t", "lib.lib"}, console)), 0));
    std::vector<uint8_t> object = CoffBuilder().section(".code", SCN_CODE, {1}).bytes();
    EXPECT_EQ(write(feed.get(), object.data(), object.size()), ssize_t(object.size()));
    feed.reset();
    writer.reset();
    EXPECT_TRUE(exitedWith(statusOf(waiting), 0));
    EXPECT_EQ(memberNames(dir.file("lib.lib")), (std::set<std::string>{"b.o", "fifo.o"}));
}

TEST(LibrarianConcurrency, ARunThatCannotKeepTheLockChangesNothing)
{
    // The file system refuses the lock, another user's program holds it (it
    // is not waited for), or another program puts its library in place
    // (renamed over or written in place) while the run holds it: the run
    // fails, changing nothing.
    // At the exchange: after the last check. A check that fails (before the
    // exchange or after it) is no other program's doing: its cause is named.
    enum Other { None, Renamed, Written, RenamedAtExchange, CheckFails, CheckAfterExchangeFails, OpenToLockFails };
    struct Case
    {
        const char *what;
        ArCommand command;
        std::string member;      // to store, or to delete
        bool lockRefused = false;
        bool theirs = false;     // another user's program holds the lock
        Other other = None;      // what another program does to the library before it is replaced
        bool existed = true;     // the library exists when the run begins
    };
    const Case cases[] = {
        {.what = "/c over a library, lock refused", .command = ArCommand::cmdCreate, .member = "a.o", .lockRefused = true},
        {.what = "/r, lock refused", .command = ArCommand::cmdReplace, .member = "a.o", .lockRefused = true},
        {.what = "/d, lock refused", .command = ArCommand::cmdDelete, .member = "x.o", .lockRefused = true},
        {.what = "/r, another user's lock", .command = ArCommand::cmdReplace, .member = "a.o", .theirs = true},
        {.what = "/r, replaced", .command = ArCommand::cmdReplace, .member = "a.o", .other = Renamed},
        {.what = "/d, replaced", .command = ArCommand::cmdDelete, .member = "x.o", .other = Renamed},
        {.what = "/r, rewritten in place", .command = ArCommand::cmdReplace, .member = "a.o", .other = Written},
        {.what = "/r, renamed over at the exchange", .command = ArCommand::cmdReplace, .member = "a.o",
         .other = RenamedAtExchange},
        {.what = "/c of a new library, made meanwhile", .command = ArCommand::cmdCreate, .member = "a.o",
         .other = Renamed, .existed = false},
        {.what = "/r, the check before the exchange fails", .command = ArCommand::cmdReplace, .member = "a.o",
         .other = CheckFails},
        {.what = "/d, the check after the exchange fails", .command = ArCommand::cmdDelete, .member = "x.o",
         .other = CheckAfterExchangeFails},
        {.what = "/r, the library cannot be opened to be locked", .command = ArCommand::cmdReplace, .member = "a.o",
         .other = OpenToLockFails},
    };
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.theirs && ::geteuid() != 0) {
            skipped = "another user's lock: needs root to be another user";
            continue;
        }
        TempDir dir;
        const std::string library = dir.file("lib.lib");
        const std::vector<uint8_t> theirs = ArchiveBuilder().member("t.o", CoffBuilder()).bytes();
        dir.write("a.o", CoffBuilder().section(".code", SCN_CODE, {1}).bytes());
        if (c.existed)
            dir.write("lib.lib", ArchiveBuilder().member("x.o", CoffBuilder()).bytes());
        std::vector<uint8_t> before = dir.read("lib.lib");
        Archiver archiver;
        std::string msg;
        std::string member = c.command == ArCommand::cmdDelete ? c.member : dir.file(c.member);
        ASSERT_TRUE(archiver.setCommand(uint8_t(c.command), library, {member}, msg));
        bool done = false; // the other program changes the library once
        auto other = [&] {
            if (std::exchange(done, true))
                return;
            dir.write(c.other == Written ? "lib.lib" : "other.lib", theirs); // written: the same inode
            if (c.other != Written) {
                ASSERT_EQ(rename(dir.file("other.lib").c_str(), library.c_str()), 0);
            }
        };
        FileCalls calls;
        bool placing = false;
        if (c.lockRefused)
            calls.lock = [](int, int) { return errno = ENOLCK, -1; };
        if (c.other == RenamedAtExchange)
            calls.renameAt = [&](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
                if (flags == RENAME_EXCHANGE)
                    other();
                return systemCalls().renameAt(fromDir, from, toDir, to, flags);
            };
        else if (c.other == OpenToLockFails)
            calls.openAt = [&](int at, const char *name, int flags, mode_t mode) {
                if (std::string(name) == "lib.lib" && (flags & O_ACCMODE) == O_RDWR && !std::exchange(done, true))
                    return errno = EIO, -1;
                return systemCalls().openAt(at, name, flags, mode);
            };
        else if (c.other == CheckFails || c.other == CheckAfterExchangeFails) {
            // The first look at the library's name (or, after the exchange,
            // at the temporary's) once the run is about to place its file.
            calls.beforePlacing = [&placing] { placing = true; };
            calls.statAt = [&](int at, const char *name, struct stat &st, int flags) {
                bool check = c.other == CheckFails ? std::string(name) == "lib.lib"
                                                   : std::string(name).starts_with("lib.lib.tmp");
                if (placing && check && !std::exchange(done, true))
                    return errno = EIO, -1;
                return systemCalls().statAt(at, name, st, flags);
            };
        } else if (c.other != None)
            calls.beforePlacing = other;
        int release = -1;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        if (c.theirs) {
            ASSERT_GT(holdLockAsAnotherUser(library, release), 0);
        }
        ScopedFileCalls seam(calls);
        ReportCapture capture;
        ::alarm(120);
        EXPECT_FALSE(archiver.run());
        ::alarm(0);
        if (release >= 0) {
            ::close(release);
            ::wait(nullptr);
        }
        const bool checkFails = c.other == CheckFails || c.other == CheckAfterExchangeFails;
        const std::string named = "library file '" + library + "'";
        const std::string message =
            c.theirs         ? "Could not lock " + named + ": another user's program holds its lock."
            : c.lockRefused  ? "Could not lock " + named + ": No locks available."
            : c.other == OpenToLockFails ? "Could not open " + named + " for reading: Input/output error."
            : checkFails     ? "L" + named.substr(1) + " could not be saved: Input/output error."
                             : "L" + named.substr(1) +
                               " was replaced by another program during this run; that program's library is kept.";
        EXPECT_EQ(capture.text(), "Error - " + message + "\n");
        EXPECT_EQ(dir.read("lib.lib"), c.other != None && !checkFails && c.other != OpenToLockFails ? theirs : before);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.o", "lib.lib"})); // no temporary file
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}
