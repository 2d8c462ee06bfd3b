// The file layer through its face: an output written beside the file its
// name leads to and put in place whole, files committed together, what a
// run leaves when it ends early, the check that no output is an input, and
// the stream buffer the outputs write through.

#include "diag.h"
#include "files/calls.h"
#include "files/cleanup.h"
#include "files/fdoutbuf.h"
#include "files/files.h"
#include "reportcapture.h"
#include "tooltest.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// 2,000 numbered lines, 18,890 bytes in all. That is far more than any one small write, yet below
// the pipe capacity Linux gives by default, so the FIFO and pipe rows can finish writing before
// anything drains the read end.
const std::string PAYLOAD = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}();

// The mode a newly made file gets. With umask 022 this is 0666 & ~022 = 0644. Rows that make a
// file compare its permissions with this.
mode_t newFileMode()
{
    // The umask can only be read by setting it, so it is set to 0 and at once put back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A relative name of nested directories and a file whose absolute path in
// a scratch directory is exactly total bytes long.
std::string deepName(size_t total)
{
    // The scratch directory exists only for its path's length. The TempDir the row later uses is
    // taken to have a path of the same length.
    TempDir probe;
    // The 1 is the slash that joins the directory and the name. For total 4090 and a 20-byte path,
    // 4069 bytes are left.
    size_t left = total - probe.path().size() - 1;
    // Each component is 199 'd's and a slash, so no single name nears the 255-byte limit. From
    // 4069, twenty components take 4000 and the file name gets 69 'f's, making 20 + 1 + 4000 + 69
    // = 4090.
    std::string name;
    for (; left > 200; left -= 200)
        name += std::string(199, 'd') + "/";
    return name + std::string(left, 'f');
}

// Makes every directory that ends at a slash, shortest first: "a/b/c" makes "a", then "a/b". A
// trailing slash, as in "real/sub/", makes the last one too. Failures such as an existing
// directory are ignored.
void makeDirectories(const TempDir &d, const std::string &name)
{
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        ::mkdir(d.file(name.substr(0, slash)).c_str(), 0755);
}

// What writeThrough() got as far as.
enum Result { Refused, OpenedOnly, Written };

// Opens, writes PAYLOAD and commits. A write that would wait for ever is ended.
int writeThrough(const std::string &path)
{
    ::alarm(20);
    // A write that blocks is ended by SIGALRM, whose default action ends the whole process, so the
    // row fails loudly instead of hanging.
    Output out;
    // Refused means no output was opened at all, so the commit below is never tried.
    if (!openOutput(out, path))
        return Refused;
    // The whole payload goes through the output's stream before anything is committed.
    out.stream() << PAYLOAD;
    // OpenedOnly covers a target that could be opened but whose writing or committing failed, such
    // as the full device.
    return commit({&out}) ? Written : OpenedOnly;
}

// What a FIFO's or pipe's writers wrote.
std::string drain(int fd)
{
    // Reads until read() gives 0 or fails. For a FIFO or pipe that happens once every writer has
    // closed, so callers close their own write end first. The descriptor is closed here.
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    ::close(fd);
    return got;
}

} // namespace

// Neither an output that is dropped nor one still being written shows in the target's place. Only
// the commit puts the new text there.
TEST(Output, NothingShowsBeforeTheCommitAndNothingStaysWithoutIt)
{
    TempDir dir;
    dir.write("out.txt", std::string("old"));
    {
        Output left;
        ASSERT_TRUE(openOutput(left, dir.file("out.txt")));
        // Left is destroyed at the closing brace without a commit, and its temporary must go with
        // it.
        left.stream() << "partial";
    }
    // Only the original file is left after the uncommitted output is gone.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});
    Output out;
    ASSERT_TRUE(openOutput(out, dir.file("out.txt")));
    out.stream() << "new text";
    // The old text stays readable while the new one is being written.
    EXPECT_EQ(dir.readText("out.txt"), "old");
    // The target plus its temporary, which sits in the same directory.
    EXPECT_EQ(dir.list().size(), 2u); // the temporary beside it
    ASSERT_TRUE(commit({&out}));
    // A second commit of the same output fails: its temporary is already in place.
    EXPECT_FALSE(commit({&out})); // committed once
    EXPECT_EQ(dir.readText("out.txt"), "new text");
    // The commit renamed the temporary into place, so no second name remains.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});
}

// Each row builds a target in a fresh scratch directory, writes PAYLOAD through writeThrough(),
// then checks the outcome. It looks at the file reached, its text and mode, the links that remain,
// and that nothing stray was left in the directory.
TEST(Output, WritesWhereTheNameLeads)
{
    // 246 'n's plus ".hex" is 250 bytes, just inside the usual 255-byte limit for one name.
    const std::string LONG = std::string(246, 'n') + ".hex"; // 250 bytes
    // DEEP is a 4,090-byte path, just below Linux's 4,096-byte path limit. GONE is a marker text
    // meaning the file must not exist afterwards.
    const std::string DEEP = deepName(4090), GONE = "\1";
    // Shared through the lambdas' captures by reference, so one row's setup and its check see the
    // same descriptors.
    int fifo = -1; // the FIFO's or pipe's read end
    int held = -1; // another descriptor the case holds
    struct Case
    {
        // Shown by SCOPED_TRACE and in the skip list.
        const char *what;
        // Builds the row's files in the fresh scratch directory before the write.
        std::function<void(const TempDir &)> setup;
        // Relative to the scratch directory: the name handed to openOutput().
        std::string output;
        Result result;                  // of writeThrough
        std::string file = "";          // read afterwards
        std::string text = "";          // what it holds then; GONE: there is none
        mode_t mode = 0;                // its mode then, where not 0
        std::vector<std::string> links = {}; // still links afterwards
        bool direct = false;            // writesDirectly() before the write
        const char *root = nullptr;     // why the case needs root
        bool unprivileged = false;      // written as the unprivileged user
        // Runs after the write and before the generic checks of file, text, mode and links.
        std::function<void(const TempDir &)> check = {};
        // Called from the openAt seam just before every open, with the name and flags the file
        // layer passes, so a row can change the directory between a check and an open.
        std::function<void(const TempDir &, const char *name, int flags)> beforeOpen = {};
    };
    // Creates name as a symbolic link to the literal text "to". A relative target therefore
    // resolves from the link's own directory, not from the scratch directory.
    auto link = [](const TempDir &d, const std::string &to, const std::string &name) {
        ASSERT_EQ(::symlink(to.c_str(), d.file(name).c_str()), 0);
    };
    // real/app holds "old" with mode 0640, so rows can check that a replacement keeps that mode.
    auto realApp = [&](const TempDir &d) {
        ::mkdir(d.file("real").c_str(), 0755);
        d.write("real/app", std::string("old"));
        ::chmod(d.file("real/app").c_str(), 0640);
    };
    // A setup that writes name with text. The && skips the chmod when mode is 0.
    auto file = [](const std::string &name, const std::string &text, mode_t mode = 0) {
        return [=](const TempDir &d) { d.write(name, text), mode && ::chmod(d.file(name).c_str(), mode); };
    };
    // Stores fd in held and makes "out" a link to /dev/fd/fd. Opening "out" then reaches whatever
    // that descriptor of this process refers to.
    auto toDescriptor = [&](const TempDir &d, int fd) { link(d, "/dev/fd/" + std::to_string(held = fd), "out"); };
    // The read end is opened first and without blocking. A writer's open of the FIFO then finds a
    // reader and does not wait, and the open itself does not wait for a writer.
    auto fifoAt = [&](const TempDir &d) {
        // Mode 0600 is enough: only this process opens the FIFO.
        ASSERT_EQ(::mkfifo(d.file("pipe").c_str(), 0600), 0);
        // Kept in fifo so the check can drain what the output wrote.
        fifo = ::open(d.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    };
    // The skip reason for rows that need chown to make something belong to another user.
    const char *PLANT = "to give a file to another user";
    // pub/app in a sticky directory open to everyone, as /tmp is, of
    // dirOwner: a link to "to" (beside pub, "open" is open to everyone), or
    // with "to" "" a file, "|" a FIFO; owners -1: the tests'.
    auto planted = [&](uid_t owner, const std::string &to = "../open/made", uid_t dirOwner = uid_t(-1)) {
        // Builds the sticky directory "pub" (01777) and the open directory "open" (0777) beside
        // it. Then it places "pub/app" and gives it owner uid.
        return [=](const TempDir &d) {
            // The first letter tells the two apart: 'p' gets the sticky bit.
            for (const char *sub : {"pub", "open"})
                ::mkdir(d.file(sub).c_str(), 0755), ::chmod(d.file(sub).c_str(), *sub == 'p' ? 01777 : 0777);
            // An owner of -1 leaves that id unchanged in chown, so the default keeps the directory
            // the tests'.
            ASSERT_EQ(::chown(d.file("pub").c_str(), dirOwner, dirOwner), 0);
            // "|" selects a FIFO and "" a regular file holding "theirs". Any other text is a link
            // target.
            if (to == "|")
                ASSERT_EQ(::mkfifo(d.file("pub/app").c_str(), 0666), 0);
            else if (to.empty())
                d.write("pub/app", std::string("theirs"));
            else
                ASSERT_EQ(::symlink(to.c_str(), d.file("pub/app").c_str()), 0);
            // lchown changes the link itself, not the file it points to. Ownership of the link is
            // what the sticky-directory rows are about.
            ASSERT_EQ(::lchown(d.file("pub/app").c_str(), owner, owner), 0);
        };
    };
    // For rows whose target starts out absent.
    auto none = [](const TempDir &) {};
    // Each row's fields say what the write must reach. Unset fields skip the matching check.
    const Case cases[] = {
        {.what = "link", .setup = [&](auto &d) { realApp(d), link(d, "real/app", "app"); }, .output = "app",
         .result = Written, .file = "real/app", .text = PAYLOAD, .mode = 0640, .links = {"app"}},
        {.what = "link chain, relative to each link",
         .setup = [&](auto &d) {
             // real/app is the final target, and sub holds the middle link.
             realApp(d), ::mkdir(d.file("sub").c_str(), 0755);
             // sub/b points to ../real/app, relative to sub. app points to sub/b's absolute path,
             // so each link is resolved from where it lives.
             link(d, "../real/app", "sub/b"), link(d, d.file("sub/b"), "app");
         },
         .output = "app", .result = Written, .file = "real/app", .text = PAYLOAD, .mode = 0640, .links = {"app", "sub/b"}},
        {.what = "dangling link", .setup = [&](auto &d) { ::mkdir(d.file("real").c_str(), 0755), link(d, "real/made", "app"); },
         .output = "app", .result = Written, .file = "real/made", .text = PAYLOAD, .mode = newFileMode(), .links = {"app"}},
        {.what = "link loop", .setup = [&](auto &d) { link(d, "b", "a"), link(d, "a", "b"); }, .output = "a",
         .result = Refused, .links = {"a", "b"}},
        {.what = "missing directory", .setup = none, .output = "no/such/file", .result = Refused},
        {.what = "directory", .setup = [](auto &d) { ::mkdir(d.file("sub").c_str(), 0755); }, .output = "sub",
         .result = Refused, .check = [](auto &d) { EXPECT_TRUE(std::filesystem::is_empty(d.file("sub"))); }},
        {.what = "FIFO", .setup = fifoAt, .output = "pipe", .result = Written, .direct = true,
         .check = [&](auto &) { EXPECT_TRUE(drain(fifo) == PAYLOAD); }},
        {.what = "device node that takes nothing, through a link",
         .setup = [&](auto &d) {
             // Major 1, minor 7 is the Linux full device. Opening it works but every write fails
             // with ENOSPC, hence OpenedOnly.
             ASSERT_EQ(::mknod(d.file("node").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
             // The output is named through a link, and the check proves the device node itself was
             // not replaced by a regular file.
             link(d, "node", "full");
         },
         .output = "full", .result = OpenedOnly, .links = {"full"}, .direct = true, .root = "to make a device node",
         .check = [](auto &d) { EXPECT_TRUE(std::filesystem::is_character_file(d.file("node"))); }},
        {.what = "descriptor link to a pipe",
         .setup = [&](auto &d) {
             // A pipe has no name, so it can be reached only through its descriptor's /dev/fd
             // entry.
             int ends[2];
             ASSERT_EQ(::pipe(ends), 0);
             // The read end is kept to drain. The write end is held, and the check closes it
             // before draining so the read can see the end.
             fifo = ends[0], toDescriptor(d, ends[1]);
         },
         .output = "out", .result = Written, .direct = true,
         .check = [&](auto &) { ::close(held); EXPECT_TRUE(drain(fifo) == PAYLOAD); }},
        {.what = "descriptor link to a file: written in place after its contents",
         .setup = [&](auto &d) {
             // "old\n" stays in front: the output is expected to append after it, not replace it.
             d.write("log", std::string("old\n"));
             // Opened for appending, so every write through this description lands at the end.
             toDescriptor(d, ::open(d.file("log").c_str(), O_WRONLY | O_APPEND));
         },
         .output = "out", .result = Written, .file = "log", .text = "old\n" + PAYLOAD, .direct = true,
         .check = [&](auto &d) {
             // Equal inode numbers through the held descriptor and through the name show the same
             // file is still there, written in place rather than swapped for a new one.
             struct stat viaLog, viaName;
             EXPECT_TRUE(::fstat(held, &viaLog) == 0 && ::stat(d.file("log").c_str(), &viaName) == 0 &&
                         viaLog.st_ino == viaName.st_ino); // not replaced
             ::close(held);
         }},
        {.what = "descriptor link to a file opened with truncation: one offset with its descriptor",
         .setup = [&](auto &d) {
             // The file is created empty through the held descriptor.
             toDescriptor(d, ::open(d.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
             // Moves the held descriptor's offset to 5 before the output writes.
             ASSERT_EQ(::write(held, "head\n", 5), 5);
         },
         .output = "out", .result = Written, .direct = true,
         .check = [&](auto &d) {
             // The held descriptor writes again after the output's write.
             EXPECT_EQ(::write(held, "tail\n", 5), 5);
             ::close(held);
             // "tail" must land after PAYLOAD and "head" must survive before it. Both hold only if
             // the output's writes moved the same offset as the held descriptor.
             EXPECT_TRUE(d.readText("log") == "head\n" + PAYLOAD + "tail\n");
         }},
        {.what = "descriptor link to a descriptor open only for reading",
         .setup = [&](auto &d) { file("in", "old")(d), toDescriptor(d, ::open(d.file("in").c_str(), O_RDONLY)); },
         .output = "out", .result = Refused, .file = "in", .text = "old", .direct = true,
         .check = [&](auto &) { ::close(held); }},
        {.what = "link another user planted in a sticky directory", .setup = planted(65534), .output = "pub/app",
         .result = Refused, .file = "open/made", .text = GONE, .root = PLANT},
        {.what = "as a user, a link a third user planted there", .setup = planted(65533), .output = "pub/app",
         .result = Refused, .file = "open/made", .text = GONE, .root = PLANT, .unprivileged = true},
        {.what = "as a user, a link of the directory's owner", .setup = planted(uid_t(-1)), .output = "pub/app",
         .result = Written, .file = "open/made", .text = PAYLOAD, .root = PLANT, .unprivileged = true},
        {.what = "FIFO swapped for a link between check and open",
         .setup = [&](auto &d) { fifoAt(d), file("victim", "old")(d); }, .output = "pipe", .result = Refused,
         .file = "victim", .text = "old", .direct = true, .check = [&](auto &) { ::close(fifo); },
         .beforeOpen = [](auto &d, const char *name, int flags) {
             // Only the write-only open of "pipe" triggers the swap. The FIFO the earlier checks
             // saw is then replaced by a link to victim, which must come through untouched.
             if (std::string(name) == "pipe" && (flags & O_ACCMODE) == O_WRONLY)
                 ::unlink(d.file("pipe").c_str()), ::symlink("victim", d.file("pipe").c_str());
         }},
        {.what = "directory link another user planted mid-path in a sticky directory", .setup = planted(65534, "../open"),
         .output = "pub/app/app", .result = Refused, .file = "open/app", .text = GONE, .root = PLANT},
        {.what = "as a user, a directory link of the directory's owner there", .setup = planted(uid_t(-1), "../open"),
         .output = "pub/app/app", .result = Written, .file = "open/app", .text = PAYLOAD, .root = PLANT,
         .unprivileged = true},
        {.what = "file another user planted in a sticky directory", .setup = planted(65534, ""), .output = "pub/app",
         .result = Refused, .file = "pub/app", .text = "theirs", .root = PLANT},
        {.what = "FIFO another user planted there: refused without waiting for a reader", .setup = planted(65534, "|"),
         .output = "pub/app", .result = Refused, .direct = true, .root = PLANT},
        {.what = "file of the sticky directory's owner: replaced by one of the user's", .setup = planted(65534, "", 65534),
         .output = "pub/app", .result = Written, .file = "pub/app", .text = PAYLOAD, .root = PLANT,
         .check = [](auto &d) {
             // lstat looks at pub/app itself: a file now owned by the effective user shows the old
             // one was replaced, not written in place.
             struct stat st;
             EXPECT_TRUE(::lstat(d.file("pub/app").c_str(), &st) == 0 && st.st_uid == ::geteuid());
         }},
        {.what = "'..' after a link to a directory leaves the link's target",
         .setup = [&](auto &d) { makeDirectories(d, "real/sub/"), link(d, "real/sub", "lnk"); }, .output = "lnk/../app",
         .result = Written, .file = "real/app", .text = PAYLOAD},
        {.what = "read-only file", .setup = file("ro", "old", 0444), .output = "ro", .result = Refused, .file = "ro",
         .text = "old", .unprivileged = true},
        {.what = "modes kept, special bits dropped", .setup = file("tool", "old", 04750), .output = "tool",
         .result = Written, .file = "tool", .text = PAYLOAD, .mode = 0750},
        {.what = "owner and group kept (by the super-user)",
         .setup = [&](auto &d) { file("theirs", "old")(d), ::chown(d.file("theirs").c_str(), 65534, 65534); },
         .output = "theirs", .result = Written, .file = "theirs", .text = PAYLOAD, .root = PLANT,
         .check = [](auto &d) {
             // Only the super-user can hand a replacement to uid and gid 65534, so the row runs as
             // root.
             struct stat st;
             EXPECT_TRUE(::stat(d.file("theirs").c_str(), &st) == 0 && st.st_uid == 65534u && st.st_gid == 65534u);
         }},
        {.what = "new file", .setup = none, .output = "made", .result = Written, .file = "made", .text = PAYLOAD,
         .mode = newFileMode()},
        {.what = "250-byte name", .setup = none, .output = LONG, .result = Written, .file = LONG, .text = PAYLOAD},
        {.what = "4,090-byte path", .setup = [&](auto &d) { makeDirectories(d, DEEP); }, .output = DEEP,
         .result = Written, .file = DEEP, .text = PAYLOAD},
    };
    // Rows that cannot run here are gathered and reported in one skip at the end, so the other
    // rows still count.
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Rows with root set run only as effective uid 0. Rows with unprivileged set also need
        // canRunUnprivileged(). A row with both needs both.
        const char *why = c.root && ::geteuid() != 0 ? c.root
                          : c.unprivileged && !canRunUnprivileged() ? "to run as an unprivileged user"
                                                                    : nullptr;
        if (why) {
            skipped += std::string("\n  ") + c.what + ": needs root " + why;
            continue;
        }
        // A fresh scratch directory per row keeps rows from seeing each other's files.
        TempDir dir;
        c.setup(dir);
        // The names present before the write: afterwards only a newly made file may be added.
        std::vector<std::string> before = dir.list();
        // Asked before the write, while the target is as the setup left it.
        EXPECT_EQ(writesDirectly(dir.file(c.output)), c.direct);
        // The unprivileged user must be able to create its temporary in the scratch directory.
        if (c.unprivileged)
            ::chmod(dir.path().c_str(), 0777);
        // Only openAt is replaced, and only for rows that change the directory before an open.
        FileCalls calls;
        if (c.beforeOpen)
            calls.openAt = [&](int at, const char *name, int flags, mode_t mode) {
                c.beforeOpen(dir, name, flags);
                // After the row's change, the real open runs on the same arguments.
                return systemCalls().openAt(at, name, flags, mode);
            };
        // The replaced calls stay in place until the end of this loop pass.
        ScopedFileCalls seam(calls);
        // Passed as a callable so the same write can run here or under runUnprivileged().
        auto write = [&] { return int(writeThrough(dir.file(c.output))); };
        // The int form of Result lets the outcome come back from the unprivileged run.
        int result = c.unprivileged ? runUnprivileged(write) : write();
        ::alarm(0);
        // Compared as an int with the Result enumerator the row expects.
        EXPECT_EQ(result, c.result);
        // The row's own check runs before the generic ones, for example to close held descriptors.
        if (c.check)
            c.check(dir);
        // Checked only when the row names a file. GONE requires that no such file exists;
        // otherwise its text must match exactly.
        EXPECT_TRUE(c.file.empty() || (c.text == GONE ? !dir.exists(c.file) : dir.readText(c.file) == c.text));
        // With mode 0 there is no check. Otherwise the permissions must be exactly mode: 04750
        // becomes 0750, and a new file gets newFileMode().
        EXPECT_TRUE(c.mode == 0 || std::filesystem::status(dir.file(c.file)).permissions() == std::filesystem::perms(c.mode));
        // Each listed link must still be a link: the write went through it and did not replace it.
        for (const std::string &name : c.links)
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file(name))) << name;
        // No temporary file remains, and nothing new but a made file.
        if (c.output == "made" || c.output == LONG)
            before.push_back(c.output);
        // The listing is compared with a sorted copy of the names from before the write.
        std::sort(before.begin(), before.end());
        // The listing must equal the one from before: any leftover temporary or extra file shows
        // as a difference.
        EXPECT_EQ(dir.list(), before);
    }
    // Skipping marks the whole test skipped, but the rows that ran have already recorded their
    // results.
    if (!skipped.empty())
        GTEST_SKIP() << "rows skipped:" << skipped;
}

// checkOutputFiles() gets output names and input paths. It must refuse an output that is an input
// or another output, whether by the same name, a hard link, a symbolic link or a directory link,
// yet allow several outputs to one FIFO or pipe.
TEST(OutputFileCheck, OutputsThatAreInputsOrEachOther)
{
    TempDir dir;
    dir.write("in.o", std::string("object"));
    dir.write("other.o", std::string("object"));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // hard.o shares in.o's inode under another name.
    ASSERT_EQ(::link(dir.file("in.o").c_str(), dir.file("hard.o").c_str()), 0);
    // soft.o points to in.o, dangling.map to the not yet existing new.map, to-fifo to fifo, here
    // to the directory itself, and "pipe" to the pipe's write end.
    for (const auto &[to, name] : std::vector<std::pair<std::string, std::string>>{
             {"in.o", "soft.o"}, {"new.map", "dangling.map"}, {"fifo", "to-fifo"}, {".", "here"},
             {"/dev/fd/" + std::to_string(ends[1]), "pipe"}})
        ASSERT_EQ(::symlink(to.c_str(), dir.file(name).c_str()), 0);
    // The FIFOs are made after the links: a link to a missing target is allowed.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A FIFO that is also an input, for the refused last row.
    ASSERT_EQ(::mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
    // Inputs are full paths. Outputs below are relative and resolve against the current directory
    // set below.
    const std::vector<std::string> inputs = {dir.file("other.o"), dir.file("in.o"), dir.file("in.fifo")};
    // The output is named as given and the input by its full path.
    auto sameAsInput = [&](const std::string &out, const std::string &in) {
        return "Output file '" + out + "' is the same file as input file '" + dir.file(in) + "'.\n";
    };
    // Each row gives the outputs and the expected messages joined by newlines. An empty text means
    // the outputs are accepted.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"out.cof", "new.map"}, ""},
        {{"other.cof"}, ""},
        {{"gone.cof"}, ""},
        {{"in.o"}, sameAsInput("in.o", "in.o")},
        {{"hard.o"}, sameAsInput("hard.o", "in.o")},
        {{"soft.o"}, sameAsInput("soft.o", "in.o")},
        {{"here/in.o"}, sameAsInput("here/in.o", "in.o")},
        {{"here/x.out", "x.out"}, "Output file 'x.out' is the same file as output file 'here/x.out'.\n"},
        {{"x.out", "x.out"}, "Output file 'x.out' is the same file as output file 'x.out'.\n"},
        {{"dangling.map", "new.map", "in.o"},
         "Output file 'new.map' is the same file as output file 'dangling.map'.\n" + sameAsInput("in.o", "in.o")},
        // Outputs to one FIFO or pipe both reach it; an input stays refused.
        {{"fifo", "to-fifo", "pipe", "pipe"}, ""},
        {{"in.fifo"}, sameAsInput("in.fifo", "in.fifo")},
    };
    // Outputs are given relative, so the current directory moves to the scratch directory and is
    // put back after the loop.
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const auto &[outputs, messages] : cases) {
        ReportCapture capture;
        // The result is true only when no message was reported.
        bool distinct = checkOutputFiles("test()", outputs, inputs);
        std::string expected;
        // Each expected line is reported as an error.
        for (const std::string &line : splitLines(messages))
            expected += "Error - " + line + "\n";
        // Failures name the row by its first output.
        EXPECT_EQ(distinct, messages.empty()) << outputs[0];
        // Exactly the expected messages and nothing more reach the console.
        EXPECT_EQ(capture.text(), expected) << outputs[0];
    }
    // Restores the directory other tests run in.
    std::filesystem::current_path(cwd);
    ::close(ends[0]), ::close(ends[1]);
    // The check only resolves names: it must not create an output that did not exist.
    EXPECT_FALSE(dir.exists("new.map"));
}

namespace {

// Thrown through uncaught(), which is noexcept. The exception therefore calls std::terminate,
// whose default handler aborts: the SIGABRT the row expects.
void throwError() { throw std::runtime_error("thrown"); }

// An exception that leaves f is caught by nothing: it ends the program.
void uncaught(void (*f)()) noexcept { f(); }

// Runs code in a child that leaves no core, whose console goes to a file
// of a scratch directory of its own and that is ended after two minutes;
// its wait status.
int statusOf(const std::function<void()> &code)
{
    // Made in the parent, so the scratch directory is removed there after the child has ended.
    TempDir console;
    // The child runs the code and ends. The parent only waits.
    pid_t pid = fork();
    // A hung child is ended by its alarm after 120 seconds.
    if (pid == 0) {
        ::alarm(120);
        // Rows that die by SIGTRAP, SIGILL or SIGABRT would otherwise leave core files.
        struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // O_CLOEXEC marks only this descriptor. The copies dup2 makes on 1 and 2 do not inherit
        // the flag.
        int out = ::open(console.file("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, 1), ::dup2(out, 2);
        // When the code returns, _exit(0) ends the child without running exit handlers or static
        // destructors.
        code();
        // Exit status 0 is what a child whose code merely returned reports.
        _exit(0);
    }
    // Only the parent reaches here.
    int status = 0;
    // The status is returned even if waitpid fails, so the caller's checks then fail too.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // Read with WIFSIGNALED and WIFEXITED by the callers.
    return status;
}

} // namespace

// In each row a child opens two outputs, writes to one, and is then ended by a signal, an exit or
// a fault. The old file must stay as it was, and neither temporary may remain.
TEST(Output, SignalsAndExitTakeTheTemporaryFilesAway)
{
    // Each row either ends the child abnormally or returns, in which case the commit runs.
    struct Case
    {
        std::string what;
        std::function<void(Output &)> end; // ends the program while two files are open, or returns
        int sig = 0;                       // that ends the program
        int exitCode = 0;                  // when it exits instead
        bool hupIgnored = false;           // SIGHUP ignored at start: it leaves the run alone
    };
    // One row for each signal that should end a run. Each must still end the child by that same
    // signal.
    std::vector<Case> cases;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF})
        cases.push_back({.what = ::strsignal(sig), .end = [sig](Output &) { ::raise(sig); }, .sig = sig});
    // Rows whose ending is not a plain raise of a signal.
    const Case more[] = {
        {.what = "SIGHUP ignored", .end = [](Output &) { ::raise(SIGHUP); }, .hupIgnored = true},
        {.what = "a fault's signal sent as a temporary file is made: held until the file is listed",
         .end = [](Output &a) {
             // The seam is set up inside the child, so it affects only that process.
             FileCalls calls;
             // Wraps the real open so the row can act right after a file is created.
             calls.openAt = [](int dir, const char *name, int flags, mode_t mode) {
                 // The real open runs first, so the temporary exists on disk when the signal
                 // arrives.
                 int fd = systemCalls().openAt(dir, name, flags, mode);
                 // Only an open that creates a file, the third temporary, raises SIGTRAP. The
                 // comma yields the descriptor afterwards.
                 return flags & O_CREAT ? (::raise(SIGTRAP), fd) : fd;
             };
             // In place only while the third output is opened.
             ScopedFileCalls seam(calls);
             // Opened beside out.txt. Its temporary must be cleaned up along with the other two.
             Output third;
             (void)openOutput(third, a.name() + ".third");
         },
         .sig = SIGTRAP},
        {.what = "uncaught exception", .end = [](Output &) { uncaught(throwError); }, .sig = SIGABRT},
        {.what = "exit(), as a fatal report ends", .end = [](Output &) { std::exit(4); }, .exitCode = 4},
        {.what = "pipe without a reader",
         .end = [](Output &) {
             // The read end is closed before the write, so the write raises SIGPIPE. The (void)!
             // silences the unused result.
             int ends[2];
             (void)!(::pipe(ends) == 0 && ::close(ends[0]) == 0 && ::write(ends[1], "x", 1));
         },
         .sig = SIGPIPE},
        {.what = "file-size limit",
         .end = [](Output &a) {
             // A 4-byte limit: writing PAYLOAD past it raises SIGXFSZ, which ends the process.
             struct rlimit limit = {4, 4};
             ::setrlimit(RLIMIT_FSIZE, &limit);
             // The commit flushes the payload, so the limit is hit during commit.
             a.stream() << PAYLOAD, (void)commit({&a});
         },
         .sig = SIGXFSZ},
        {.what = "out of memory",
         .end = [](Output &) {
             // startUp() runs as a tool with "/q".
             const char *argv[] = {"test", "/q"};
             // Calls the new-handler that is then current, as operator new does when it cannot
             // allocate. The row expects exit status 1.
             startUp(2, argv, ""), std::get_new_handler()();
         },
         .exitCode = 1},
        {.what = "failed assertion", .end = [](Output &) { assertFailed("test", __FILE__, __LINE__); }, .sig = SIGABRT},
        // Held back, a fault would end the program without its cleanup.
        {.what = "fault while the cleanup signals are held back",
         .end = [](Output &) { CleanupSignalsBlocked blocked; __builtin_trap(); }, .sig = SIGILL},
    };
    // The signal rows come first, then the rest.
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for every row, so each row's leftovers show on their own.
        TempDir dir;
        // The old text must survive every row that does not reach the commit.
        dir.write("out.txt", std::string("old"));
        // Everything in the lambda runs in the child.
        int status = statusOf([&] {
            // The disposition is set before the outputs are opened. Ignored from the start, SIGHUP
            // must leave the run alone.
            if (c.hupIgnored)
                std::signal(SIGHUP, SIG_IGN);
            // out.txt is replaced and new.txt made. Both temporaries exist while the row's end
            // runs.
            Output a, b;
            // Exit status 2 marks a failed open and matches no row.
            if (!openOutput(a, dir.file("out.txt")) || !openOutput(b, dir.file("new.txt")))
                _exit(2);
            // Only a run that reaches the commit shows "partial".
            a.stream() << "partial";
            // Most rows never return from here.
            c.end(a);
            // Reached only by the rows whose end returned.
            bool committed = bool(commit({&a}));
            // discard() drops new.txt's temporary, so that file is never made.
            discard(b);
            // Exit status 3 marks a failed commit and matches no row.
            _exit(committed ? 0 : 3);
        });
        // A row with sig must die by exactly that signal. Otherwise the child must exit with
        // exitCode.
        EXPECT_TRUE(c.sig ? WIFSIGNALED(status) && WTERMSIG(status) == c.sig
                          : WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
        // Only a row with no signal and exit code 0 got to commit; every other row leaves "old".
        EXPECT_EQ(dir.readText("out.txt"), c.sig == 0 && c.exitCode == 0 ? "partial" : "old");
        // Only out.txt remains: no temporary survived, and new.txt was never placed.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});
    }
}

// A commit places its files by exchanging each with its temporary. When one fails it puts the
// placed ones back by exchanging again. A put-back that fails leaves the new file in place and the
// replaced one under the temporary's name.
TEST(Commit, AReplacedFileThatCannotBePutBackIsKeptAndNamed)
{
    // The exchanges counted in `failing` fail as a failing disk would, the
    // last of them putting a placed file back. With trap, a fault of the
    // run's own comes right after, as another placed file is put back: the
    // cleanup puts that one back too and removes no kept file.
    struct Case
    {
        // Shown by SCOPED_TRACE.
        const char *what;
        // The files committed together, in placing order.
        std::vector<std::string> names;
        std::vector<int> failing;       // counted from 1
        std::string kept;               // whose replaced file keeps the temporary's name
        // Paired with names by index.
        std::vector<std::string> after; // each file's text afterwards
        bool trap = false;
    };
    // Pair: exchange 1 places x.hxl, exchange 2 for x.hxh fails, and exchange 3, putting x.hxl
    // back, fails. So x.hxl is new and old x.hxl is kept. Three files: a and b are placed,
    // exchange 3 for c fails, and putting b back, exchange 4, fails. The trap comes as a is being
    // put back, and the cleanup puts a back.
    const Case cases[] = {
        {.what = "a pair", .names = {"x.hxl", "x.hxh"}, .failing = {2, 3}, .kept = "x.hxl",
         .after = {"new x.hxl", "old x.hxh"}},
        {.what = "three files, a fault after a failed put-back", .names = {"a", "b", "c"}, .failing = {3, 4},
         .kept = "b", .after = {"old a", "new b", "old c"}, .trap = true},
    };
    // Each row runs in a fresh directory.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string &name : c.names)
            dir.write(name, "old " + name);
        // Counts only exchanges. Other renames leave the count alone, because the && stops before
        // the increment.
        int exchanges = 0;
        FileCalls calls;
        calls.renameAt = [&](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
            // Exchanges whose count is listed in failing fail with EIO. All others run for real.
            bool fails = flags == RENAME_EXCHANGE && std::count(c.failing.begin(), c.failing.end(), ++exchanges);
            return fails ? (errno = EIO, -1) : systemCalls().renameAt(fromDir, from, toDir, to, flags);
        };
        // Putting the first file back starts by looking at its name.
        calls.statAt = [&](int at, const char *name, struct stat &st, int flags) {
            // Fires only after the last failing exchange, at the first look at a's name, so the
            // crash comes in the middle of the put-backs.
            if (c.trap && exchanges == c.failing.back() && name == c.names[0])
                __builtin_trap();
            // Every other stat runs unchanged.
            return systemCalls().statAt(at, name, st, flags);
        };
        // Stays in place for the commits below, including in the child statusOf forks.
        ScopedFileCalls seam(calls);
        // Opens every output and writes "new <name>", then commits them all at once.
        auto commitAll = [&] {
            std::vector<Output> outs(c.names.size());
            std::vector<Output *> all;
            for (size_t i = 0; i < outs.size(); ++i) {
                EXPECT_TRUE(openOutput(outs[i], dir.file(c.names[i])));
                outs[i].stream() << "new " << c.names[i];
                all.push_back(&outs[i]);
            }
            // Returns the commit's Status, which tells success and names the file and the cause.
            return commit(all);
        };
        // The crashing row runs in a child so the fault ends only that child.
        if (c.trap) {
            int status = statusOf([&] { (void)commitAll(); });
            // The cleanup must let the run end by the fault's own signal.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGILL) << status;
        }
        // In the trap row nothing is committed here. The checks below inspect what the crashed
        // child left.
        Status done = c.trap ? Status() : commitAll();
        std::vector<std::string> names = dir.list();
        // Exactly one extra name: the kept replaced file.
        ASSERT_EQ(names.size(), c.names.size() + 1);
        // Each file's text is compared with the row's after list.
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(dir.readText(c.names[i]), c.after[i]);
        // The kept file is found by its name: the kept output's name followed by ".tmp".
        auto keptAs = std::find_if(names.begin(), names.end(), [&](const std::string &name) {
            return name.starts_with(c.kept + ".tmp");
        });
        // The kept file must exist.
        ASSERT_NE(keptAs, names.end());
        // It holds the text the kept output's file had before the commit.
        EXPECT_EQ(dir.readText(*keptAs), "old " + c.kept);
        // Only the pair row has a returned Status.
        if (!c.trap) {
            // The failure names x.hxh, the file whose exchange failed.
            EXPECT_EQ(done.file(), dir.file("x.hxh"));
            // The cause is followed by where the old x.hxl can still be found.
            EXPECT_EQ(done.why(), "Input/output error; the previous '" + dir.file(c.kept) + "' is kept as '" +
                                      dir.file(*keptAs) + "'");
        }
    }
}

// Each row fails one file call through the seam. It then checks whether the commit succeeded, its
// cause, the single warning, and what, if anything, is left under a temporary's name.
TEST(Commit, ACallThatFailsIsNamedWithItsOwnCause)
{
    // One call of a commit fails as a failing disk would. Before the new
    // file is in place the commit fails with that call's cause; after it,
    // the new file stays and a counted warning names what was left undone.
    // A pair's directory that another user's program holds locked (anyone
    // who may list it can) is not waited for. "{dir}" stands for the
    // directory, "{tmp}" for the temporary's name in it.
    enum Call {
        // Each value names the one call a row makes fail.
        RemoveReplaced,
        FlushDirectory,
        OpenDirectory,
        CheckReplaced,
        GiveOwner,
        FlushAndRemoveTemporary,
        LockDirectory,
        // Needs root: the lock holder runs as another user.
        AnotherUsersLock
    };
    // One row per call made to fail.
    struct Case
    {
        const char *what;
        // Selects which seam calls are replaced below.
        Call call;
        // When true, every file must hold its new text afterwards. When false, every file must
        // keep its old text.
        bool placed;           // the new files are in place
        // Empty for a commit that succeeds.
        std::string why = "";      // of a failed commit
        std::string warning = "";  // the warning printed, "" for none
        // The warning names the leftover temporary, so its text tells which file was left.
        std::string leftText = ""; // what a file left at {tmp} holds, "" for none
    };
    // Rows whose call fails after the exchange give placed = true and a warning. Rows that fail
    // before it give placed = false and a cause.
    const Case cases[] = {
        {.what = "the replaced file cannot be removed", .call = RemoveReplaced, .placed = true,
         .warning = "The previous '{dir}/x' could not be removed and is left as '{dir}/{tmp}': Input/output error.",
         .leftText = "old x"},
        {.what = "the directory cannot be flushed", .call = FlushDirectory, .placed = true,
         .warning = "The directory of '{dir}/x' could not be flushed to the disk: Input/output error."},
        {.what = "the directory cannot be opened to be flushed", .call = OpenDirectory, .placed = true,
         .warning = "The directory of '{dir}/x' could not be flushed to the disk: Input/output error."},
        {.what = "the check of what was replaced fails", .call = CheckReplaced, .placed = false,
         .why = "Input/output error"},
        {.what = "the replaced file's owner cannot be given", .call = GiveOwner, .placed = false,
         .why = "Input/output error"},
        {.what = "a temporary that cannot be removed after a failed flush", .call = FlushAndRemoveTemporary,
         .placed = false, .why = "Input/output error",
         .warning = "The temporary file '{dir}/{tmp}' could not be removed: Permission denied.", .leftText = "new x"},
        {.what = "a pair whose directory cannot be locked", .call = LockDirectory, .placed = true,
         .warning = "Could not lock the directory of '{dir}/x': No locks available; the files are put in place "
                    "without its lock."},
        {.what = "a pair whose directory another user holds locked", .call = AnotherUsersLock, .placed = false,
         .why = "another user's program holds its directory's lock"},
    };
    // Holds the reason the root-only row was skipped.
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the lock held by another user needs root.
        if (c.call == AnotherUsersLock && ::geteuid() != 0) {
            skipped = "another user's lock: needs root to be another user";
            continue;
        }
        TempDir dir;
        // Only the lock rows commit a pair. A single file is committed without the directory lock.
        const bool pair = c.call == LockDirectory || c.call == AnotherUsersLock;
        // The lock rows commit x and y together.
        const std::vector<std::string> names = pair ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{"x"};
        // Each file starts with "old <name>".
        for (const std::string &name : names)
            dir.write(name, "old " + name);
        // A descriptor whose closing lets the lock holder end. Stays -1 when there is no holder.
        int release = -1;
        // 0755 lets another user list the directory, which is all it needs to lock it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        if (c.call == AnotherUsersLock) {
            // Requires a positive result. release is then set, and the holder is reaped by wait()
            // after the commit.
            ASSERT_GT(holdLockAsAnotherUser(dir.path(), release), 0);
        }
        FileCalls calls;
        // Temporaries are told apart by ".tmp" in their names.
        auto isTemporary = [](const char *name) { return std::string(name).find(".tmp") != std::string::npos; };
        // Removing a temporary's name fails with EIO or EACCES. Any other name reports success
        // without removing anything.
        if (c.call == RemoveReplaced || c.call == FlushAndRemoveTemporary)
            calls.unlinkAt = [&](int, const char *name, int) {
                // The comma sets errno first, then chooses the result.
                return errno = c.call == RemoveReplaced ? EIO : EACCES, isTemporary(name) ? -1 : 0;
            };
        // One seam serves both rows: FlushDirectory fails the directory's sync,
        // FlushAndRemoveTemporary the file's.
        if (c.call == FlushDirectory || c.call == FlushAndRemoveTemporary)
            calls.sync = [&](int fd) {
                struct stat st;
                // fstat tells a directory's descriptor from a file's.
                bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
                // The sync fails with EIO exactly for the kind this row targets. Other syncs run
                // for real.
                return directory == (c.call == FlushDirectory) ? (errno = EIO, -1) : systemCalls().sync(fd);
            };
        // The first look at the temporary's name is the check of what the
        // exchange put there; it fails once.
        bool failed = false;
        // The look at the temporary's name right after the exchange fails once with EIO, so the
        // commit cannot check what it replaced.
        if (c.call == CheckReplaced)
            calls.statAt = [&](int at, const char *name, struct stat &st, int flags) {
                // std::exchange sets failed and returns its old value, so only the first look
                // fails.
                if (isTemporary(name) && !std::exchange(failed, true))
                    return errno = EIO, -1;
                return systemCalls().statAt(at, name, st, flags);
            };
        // Locking fails with ENOLCK. A pair is then placed without the lock, with a warning.
        if (c.call == LockDirectory)
            calls.lock = [](int, int) { return errno = ENOLCK, -1; };
        // Only opening "." as a directory fails: the open before flushing the directory.
        if (c.call == OpenDirectory)
            calls.openAt = [](int at, const char *name, int flags, mode_t mode) {
                return std::string(name) == "." && (flags & O_DIRECTORY) ? (errno = EIO, -1)
                                                                        : systemCalls().openAt(at, name, flags, mode);
            };
        // Giving the replaced file's owner to the new one fails, so the commit ends before
        // anything is placed.
        if (c.call == GiveOwner)
            calls.changeOwner = [](int, uid_t, gid_t) { return errno = EIO, -1; };
        // Stays in place until the end of this loop pass.
        ScopedFileCalls seam(calls);
        // Gathers what the commit prints.
        ReportCapture capture;
        // The counter is compared with this baseline, so earlier warnings do not count.
        const uint32_t warnings = warningCount();
        // Every output is opened before the commit.
        std::vector<Output> outs(names.size());
        std::vector<Output *> all;
        for (size_t i = 0; i < names.size(); ++i) {
            // Opening is not one of the failed calls, except in the OpenDirectory row, which fails
            // only "." opened as a directory.
            ASSERT_TRUE(openOutput(outs[i], dir.file(names[i])));
            outs[i].stream() << "new " << names[i];
            all.push_back(&outs[i]);
        }
        ::alarm(120);
        // The alarm ends a commit that would wait for ever on the other user's lock.
        Status done = commit(all);
        ::alarm(0);
        // Closing release lets the holder end. wait() then reaps it.
        if (release >= 0) {
            ::close(release);
            ::wait(nullptr);
        }
        // Success must agree with whether the row expects its files placed.
        EXPECT_EQ(bool(done), c.placed);
        // The cause must match exactly. Rows that succeed expect an empty why.
        EXPECT_EQ(done.why(), c.why);
        // Listed after the commit and any cleanup of the holder.
        std::vector<std::string> files = dir.list();
        // A leftover temporary, if any. Its real name replaces {tmp}.
        auto left = std::find_if(files.begin(), files.end(), [](const std::string &n) { return n.find(".tmp") != n.npos; });
        // A copy, so the placeholders can be filled per run.
        std::string warning = c.warning;
        // Fills {dir} with the scratch path and {tmp} with the leftover's name.
        for (auto [from, to] : {std::pair<std::string, std::string>{"{dir}", dir.path()}, {"{tmp}", left != files.end() ? *left : ""}})
            for (size_t at = 0; (at = warning.find(from, at)) != std::string::npos; at += to.size())
                warning.replace(at, from.size(), to);
        // At most one warning line, and none when the row expects none.
        EXPECT_EQ(capture.text(), warning.empty() ? "" : "Warning - " + warning + "\n");
        // The printed warning must also be counted exactly once.
        EXPECT_EQ(warningCount() - warnings, warning.empty() ? 0u : 1u);
        // All files new or all old: no row leaves a pair split.
        for (const std::string &name : names)
            EXPECT_EQ(dir.readText(name), (c.placed ? "new " : "old ") + name);
        // A file is left under a temporary's name exactly when the row names its text.
        ASSERT_EQ(left != files.end(), !c.leftText.empty());
        // Its text tells which file was left: the old one or the new one.
        if (left != files.end()) {
            // Its text must be the row's leftText.
            EXPECT_EQ(dir.readText(*left), c.leftText);
        }
    }
    // Reported as a skip only when the root-only row could not run.
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// The pipes make the order fixed. The first run stops after placing x.hxl, and the second must
// find the lock taken and wait. Then both files end with "second": the second run's pair never
// lands between the first's two files.
TEST(Commit, RunsPuttingOnePairInPlaceAtOnceLeaveOneRunsPair)
{
    // Two processes commit the pair x.hxl and x.hxh at once: the first
    // stops between placing its two files until the second has found the
    // pair taken, and the second then waits for it. Unordered, the second
    // would place both its files between the first's two.
    TempDir dir;
    // Opens x.hxl and x.hxh and writes the run's name to both. The pair is committed only if both
    // opened.
    auto commitPair = [&](const std::string &run) {
        // low is x.hxl and high is x.hxh.
        Output low, high;
        // If x.hxl cannot be opened, x.hxh is not tried.
        bool opened = openOutput(low, dir.file("x.hxl")) && openOutput(high, dir.file("x.hxh"));
        // The run's name is written to both files.
        low.stream() << run, high.stream() << run;
        // Both files go in one commit, placing x.hxl before x.hxh.
        return opened && commit({&low, &high});
    };
    // Each pipe has one writer: the first tells `placed` that x.hxl is in
    // place and waits for `go`; the second tells `tried` what its first
    // lock found: 'b' taken, 'g' granted, 'e' another failure.
    int placed[2], go[2], tried[2];
    // O_CLOEXEC keeps the pipes out of anything the runs might exec.
    ASSERT_EQ(::pipe2(placed, O_CLOEXEC), 0);
    // The parent writes one byte to go to let the first run finish.
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    // The first run commits while holding the directory lock.
    pid_t first = fork();
    if (first == 0) {
        ::alarm(120);
        ::close(placed[0]), ::close(go[1]);
        // Counts the files about to be placed. The second one is x.hxh.
        int placing = 0;
        FileCalls calls;
        // Called before each file is placed. The first run stops only before its second file, with
        // x.hxl already placed.
        calls.beforePlacing = [&] {
            // Receives the parent's go byte.
            char byte;
            // Exit status 2 marks a broken pipe. The parent then expects status 0 and fails.
            if (++placing == 2 && (::write(placed[1], "p", 1) != 1 || ::read(go[0], &byte, 1) != 1))
                _exit(2);
        };
        // Stays in place until _exit.
        ScopedFileCalls seam(calls);
        // Exit status 0 only if the pair is committed.
        _exit(commitPair("first") ? 0 : 1);
    }
    ::close(placed[1]), ::close(go[0]);
    // Cleared, so a failed read cannot leave an earlier value.
    char byte = 0;
    // Blocks until x.hxl is in place. A read of 0 means the first run ended without reaching its
    // stop.
    EXPECT_EQ(::read(placed[0], &byte, 1), 1) << "the first run ended before placing x.hxh";
    ::close(placed[0]);
    // Made after the first fork, so the first run holds no end of it.
    ASSERT_EQ(::pipe2(tried, O_CLOEXEC), 0);
    // The second run inherited go's write end and closes it. Otherwise the first run's read of go
    // could not see end of file.
    pid_t second = fork();
    if (second == 0) {
        ::alarm(120);
        ::close(tried[0]), ::close(go[1]);
        // Only the first lock attempt is reported to the parent.
        bool told = false;
        FileCalls calls;
        // Wraps the lock call: the first attempt is reported, and waited for again if busy.
        calls.lock = [&](int fd, int operation) {
            // errno is saved at once, since the pipe write below may change it.
            int result = systemCalls().lock(fd, operation), error = errno;
            // Only the first attempt reports and waits. Later calls, including the unlock, pass
            // straight through.
            if (!std::exchange(told, true)) {
                // EWOULDBLOCK is what a non-blocking lock gets when another process holds it.
                char what = result == 0 ? 'g' : error == EWOULDBLOCK ? 'b' : 'e';
                // Tells the parent what the first lock attempt found.
                if (::write(tried[1], &what, 1) != 1)
                    _exit(2);
                // Waited for here, the order does not hang on the lock's patience.
                if (what == 'b')
                    result = systemCalls().lock(fd, operation & ~LOCK_NB), error = errno;
            }
            // The caller sees the result and errno of the last lock call.
            return errno = error, result;
        };
        // Stays in place for the second run's whole commit.
        ScopedFileCalls seam(calls);
        // Exit status 0 only if its pair is committed, after the first run's.
        _exit(commitPair("second") ? 0 : 1);
    }
    ::close(tried[1]);
    // Cleared, so a missing byte cannot pass the check below.
    byte = 0;
    // A read of 0 means the second run ended without trying the lock.
    EXPECT_EQ(::read(tried[0], &byte, 1), 1) << "the second run took no lock";
    // 'b': the second run found the pair's lock held by the first.
    EXPECT_EQ(byte, 'b');
    ::close(tried[0]);
    // Only now may the first run place x.hxh and release the lock.
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    // Both runs must commit successfully.
    for (pid_t pid : {first, second}) {
        // Read with WIFEXITED and WEXITSTATUS below.
        int status = 0;
        // waitpid must return that run's pid and report exit status 0.
        EXPECT_TRUE(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The second run placed both files after the first had finished, so its text is in both.
    EXPECT_EQ(dir.readText("x.hxl"), "second");
    // x.hxh must hold the same run's text as x.hxl.
    EXPECT_EQ(dir.readText("x.hxh"), "second");
}

namespace {

// size bytes cycling through 23 consecutive values from first: 'a' gives "abc…w" and then starts
// again. A piece that is lost, repeated or out of place changes the text.
std::string pattern(size_t size, char first)
{
    // Filled with first, then overwritten byte by byte below.
    std::string text(size, first);
    for (size_t i = 0; i < size; ++i)
        text[i] = char(first + i % 23);
    // Returned by value.
    return text;
}

} // namespace

// Each piece size writes three patterned pieces, each followed by '|'. It then seeks back to byte
// 0 to overwrite it and forward to the end to add "end". The file must equal the text built
// alongside.
TEST(FdOutBuf, PiecesOfEverySizeArriveInOrderAndTheWriterMaySeek)
{
    // Pieces below, at and above the buffer's size, mixed with single bytes.
    for (size_t piece : {size_t(1), size_t(100), size_t(65536), size_t(200000)}) {
        // A new file for each piece size.
        TempDir dir;
        // O_CREAT without O_TRUNC is enough: the file is new each time.
        FileDescriptor fd(::open(dir.file("out").c_str(), O_CREAT | O_WRONLY, 0600));
        // The buffer writes straight to the attached descriptor.
        FdOutBuf buf;
        // The descriptor stays owned by fd. The buffer only writes to it.
        buf.attach(fd.get());
        // The stream writes through the buffer.
        std::ostream out(&buf);
        // The text the file should end up holding, built alongside the writes.
        std::string expected;
        // Three different start letters, so neighbouring pieces differ.
        for (char c : {'a', 'k', 'u'}) {
            // The piece is built fresh for each letter.
            std::string text = pattern(piece, c);
            // A whole piece in one call, then a single byte, so large and small writes mix.
            out.write(text.data(), std::streamsize(text.size())).put('|');
            // Appended in the same order as the writes.
            expected += text + "|";
            // The position counts every byte handed over, including bytes still buffered. After
            // the first 100-byte piece it is 101.
            EXPECT_EQ(size_t(out.tellp()), expected.size()) << piece;
        }
        // Back to the start, as a writer of a header it fills in last would.
        out.seekp(0).put('#').seekp(std::streamoff(expected.size())) << "end";
        // The seek to 0 and the '#' replace the first byte. The seek to the old size and "end"
        // append.
        expected = "#" + expected.substr(1) + "end";
        // The flush must succeed and leave no recorded error.
        EXPECT_TRUE(out.flush() && buf.error() == 0) << piece;
        // Text compared with == so a mismatch prints only the piece size, not the whole file.
        EXPECT_TRUE(dir.readText("out") == expected) << piece;
    }
}

// On a pipe the position comes from counting written bytes. A seek may only name the current
// position. After one failed write, every later write fails too.
TEST(FdOutBuf, PipesTellTheirPositionAndFailuresStick)
{
    // A pipe cannot seek, unlike the file above.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Attached to the pipe's write end.
    FdOutBuf buf;
    buf.attach(fds[1]);
    // The stream writes through the buffer.
    std::ostream out(&buf);
    out << "0123456789";
    // A pipe has no offset to ask, so the ten bytes written are the answer.
    EXPECT_EQ(out.tellp(), std::streampos(10));
    // Seeking to the current position is accepted.
    EXPECT_TRUE(out.seekp(10).good()); // where it stands: fine
    // Any other position on a pipe fails, as a seek of the descriptor would.
    EXPECT_FALSE(out.seekp(2).good()); // a pipe cannot go back
    // Zeroed, so the ten bytes read end as a C string.
    char got[16] = {};
    // No flush was asked for, yet the ten bytes must already be in the pipe: the test relies on
    // the position calls above having written them. If they had not, this blocking read would wait
    // for ever.
    EXPECT_EQ(::read(fds[0], got, sizeof got), 10);
    // The bytes arrive in order.
    EXPECT_EQ(std::string(got), "0123456789");
    // A closed reader: the write fails, and so does every later one.
    ::close(fds[0]);
    // Ignored, SIGPIPE no longer ends the process: the write then fails with EPIPE instead.
    auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    // Clears the failbit left by the refused seek.
    out.clear();
    // Flushed at once, so the failure comes from this write.
    EXPECT_FALSE((out << "lost" << std::flush).good());
    // The buffer keeps the errno of the failed write.
    EXPECT_EQ(buf.error(), EPIPE);
    // Cleared again, so this check sees only the next write's result.
    out.clear();
    // The stored failure makes this write fail as well, even with the stream's state cleared.
    EXPECT_FALSE((out << "also lost" << std::flush).good());
    ::close(fds[1]);
    // Restores whatever SIGPIPE handling the process had before.
    std::signal(SIGPIPE, oldHandler);
}
