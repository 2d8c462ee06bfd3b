// Scratch directories and a program runner for whole-program tests.

#include "tooltest.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// mkdtemp needs a writable, NUL-terminated buffer whose six trailing X's it replaces in place,
// hence the copy into a vector; it creates the directory with owner-only access. On failure the
// constructor throws, so no TempDir exists without its directory.
TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "suite-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    cPath = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overload of remove_all reports errors instead of throwing, which a destructor
    // must not do; a directory that cannot be removed is left behind without notice.
    std::error_code ec;
    fs::remove_all(cPath, ec);
}

void TempDir::write(const std::string &name, const std::vector<uint8_t> &bytes) const
{
    // An existing file of that name is truncated and replaced by exactly these bytes.
    std::ofstream out(file(name), std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void TempDir::write(const std::string &name, const std::string &text) const
{
    // Binary mode writes the text's line ends as given, with no translation.
    std::ofstream out(file(name), std::ios::binary);
    out << text;
}

std::vector<uint8_t> TempDir::read(const std::string &name) const
{
    // istreambuf_iterator copies every byte up to end of file, whitespace included; a file that
    // cannot be opened gives an empty vector.
    std::ifstream in(file(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempDir::readText(const std::string &name) const { return readTextFile(file(name)); }

std::string readTextFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempDir::exists(const std::string &name) const { return fs::exists(file(name)); }

std::vector<std::string> TempDir::list() const
{
    std::vector<std::string> names;
    // directory_iterator skips "." and ".." and yields entries in no set order, hence the sort; it
    // throws when the directory no longer exists.
    for (const auto &entry : fs::directory_iterator(cPath))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The uid and gid a child switches to when it gives up root.
const uid_t UNPRIVILEGED_ID = 65534;

// In a forked child: gives up root for the unprivileged user.
bool dropPrivileges()
{
    // Not running as root: there is nothing to give up, and the child keeps the tests' own user.
    if (geteuid() != 0)
        return true;
    // The order matters: supplementary groups and the gid can only be changed while still root, so
    // they go before setuid; the closing geteuid check confirms that the switch took effect.
    return setgroups(0, nullptr) == 0 && setgid(UNPRIVILEGED_ID) == 0 && setuid(UNPRIVILEGED_ID) == 0 &&
           geteuid() == UNPRIVILEGED_ID;
}

// A copy of the program that the unprivileged user can run: the build
// tree may lie in a directory only its owner can enter (as root's home
// is). The copies live in one directory open to all, made on first use and
// removed when the tests end.
class ReachableCopies
{
public:
    // Removes the copies only if some call to of made the directory; as a function-local static in
    // runTool it is destroyed at program exit.
    ~ReachableCopies()
    {
        std::error_code ec;
        if (!cDir.empty())
            fs::remove_all(cDir, ec);
    }

    // The first call creates the shared directory; later calls reuse it. A program already copied
    // is not copied again, since copies are keyed by file name alone.
    std::string of(const std::string &exe)
    {
        if (cDir.empty()) {
            std::string pattern = (fs::temp_directory_path() / "suite-programs-XXXXXX").string();
            if (!mkdtemp(pattern.data()))
                throw std::runtime_error("mkdtemp failed");
            cDir = pattern;
            // mkdtemp creates the directory with owner-only access; 0755 lets the unprivileged
            // user enter it and run the copies.
            fs::permissions(cDir, fs::perms(0755));
        }
        std::string copy = cDir + "/" + fs::path(exe).filename().string();
        if (!fs::exists(copy)) {
            fs::copy_file(exe, copy);
            fs::permissions(copy, fs::perms(0755));
        }
        return copy;
    }

private:
    std::string cDir;
};

} // namespace

int runUnprivileged(const std::function<int()> &code)
{
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        _exit(dropPrivileges() ? code() & 0xFF : 254);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 254)
        return -1;
    return WEXITSTATUS(status);
}

// True only when the child could switch users and exited with 0.
bool canRunUnprivileged() { return runUnprivileged([] { return 0; }) == 0; }

pid_t holdLockAsAnotherUser(const std::string &path, int &release)
{
    // Two pipes: the child writes one byte on locked once it holds the lock, and blocks reading
    // wait until the test closes its write end, which is handed out as release. O_CLOEXEC keeps
    // these ends out of programs that runTool later execs; a program holding a copy of wait's
    // write end would keep the child from ever seeing end of file.
    int locked[2], wait[2];
    if (geteuid() != 0 || pipe2(locked, O_CLOEXEC) != 0 || pipe2(wait, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The child must close its copy of wait's write end, or its read would never see end of
        // file when the test closes release.
        close(locked[0]), close(wait[1]);
        // The file is opened while still root, so a path the unprivileged user could not open
        // still works; O_RDONLY also opens directories. flock then blocks until the lock is free,
        // and the lock is held by the unprivileged process.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        if (fd < 0 || !dropPrivileges() || flock(fd, LOCK_EX) != 0 || write(locked[1], "1", 1) != 1 ||
            read(wait[0], &byte, 1) < 0)
            _exit(1);
        _exit(0);
    }
    // Closing the parent's copy of locked's write end lets the read below return 0 if the child
    // exits early without writing, instead of blocking.
    close(locked[1]), close(wait[0]);
    char byte = 0;
    // A failed fork (pid below 0) counts as not holding; only a one-byte read proves the child has
    // the lock.
    bool holds = pid > 0 && read(locked[0], &byte, 1) == 1;
    close(locked[0]);
    release = wait[1];
    // On failure the release end is closed here and the child is reaped, so the caller is left
    // with only -1.
    if (!holds) {
        close(release);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    return holds ? pid : -1;
}

ToolResult runTool(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
                   bool unprivileged)
{
    ToolResult result;
    // Static, so each program is copied at most once per test run and the copies are removed when
    // the tests end.
    static ReachableCopies copies;
    // A copy is needed only when the child will actually change user, that is when unprivileged
    // and running as root.
    const std::string program = unprivileged && geteuid() == 0 ? copies.of(exe) : exe;
    int fds[2];
    // One pipe serves both standard output and standard error, so the output keeps the order in
    // which the program wrote it.
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        // chdir runs after the switch, so a directory the unprivileged user cannot enter makes the
        // child exit with 126. 126 and 127 follow the shell's codes for a program that could not
        // be started and one that could not be executed.
        if ((unprivileged && !dropPrivileges()) || chdir(cwd.c_str()) != 0)
            _exit(126);
        // A program that waits for ever (on a FIFO, a lock) fails its test
        // instead of holding the suite: the alarm outlives the exec.
        alarm(300);
        std::vector<char *> argv;
        // argv[0] is the program path. const_cast is needed because execv takes char *const[], and
        // execv does not modify the strings.
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH and returns only on failure.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must close its write end, or the read loop would never see end of file once the
    // program ends.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // All output is drained before waitpid, so a program that writes more than the pipe holds
    // cannot block waiting for a reader.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.output.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal, such as the alarm's SIGALRM, leaves exitCode at -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool hasRawControlCharacter(const std::string &text)
{
    // The parameter is unsigned char so bytes from 0x80 up are not negative and wrongly counted as
    // below 0x20. Tab and carriage return count: "a\tb" gives true, "a\n" gives false.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7F; });
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    // getline yields nothing after a trailing line end: "a\nb\n" gives {"a","b"}, "a\n\nb" gives
    // {"a","","b"}, and "" gives no lines.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}
