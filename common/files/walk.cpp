// Walking a name one component at a time from directory descriptors.

#include "walk.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

bool isSharedDirectory(const struct stat &dir) { return (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH); }

bool isPlantedByAnother(const struct stat &dir, const struct stat &file)
{
    return isSharedDirectory(dir) && file.st_uid != ::geteuid() && file.st_uid != dir.st_uid;
}

bool sameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

bool unchangedFile(const struct stat &a, const struct stat &b, bool changeToo)
{
    return sameInode(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           (!changeToo || (a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec));
}

int openWalkedFile(int dir, const std::string &leaf, int flags, const struct stat &walked, int &error)
{
    int fd;
    do
        fd = fileCalls().openAt(dir, leaf.c_str(), flags | O_NOCTTY | O_CLOEXEC, 0);
    while (fd < 0 && errno == EINTR);
    error = fd < 0 ? errno : 0;
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !sameInode(st, walked))) {
        ::close(fd);
        fd = -1;
        error = ESTALE;
    }
    return fd;
}

namespace {

const int MAX_LINKS = 40;
const int PLACE = O_PATH | O_CLOEXEC;

// One component still to walk, with where it ends in the name as given
// (npos for one that came from a link's text).
struct Component
{
    std::string name;
    size_t end;
};

std::deque<Component> split(const std::string &text, bool fromName)
{
    std::deque<Component> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t slash = text.find('/', start);
        size_t end = slash == std::string::npos ? text.size() : slash;
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back({part, fromName ? end : std::string::npos});
        start = end + 1;
    }
    return parts;
}

// The kernel's rule for links in sticky directories that everyone may
// write: such a link is followed only by its owner, or when it belongs to
// the directory's owner.
bool mayFollow(const struct stat &dir, const struct stat &link)
{
    return !isSharedDirectory(dir) || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

bool onProcessFileSystem(int dir)
{
    struct statfs fs;
    return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool sameDirectory(const struct stat &a, const char *other)
{
    struct stat st;
    return ::stat(other, &st) == 0 && st.st_dev == a.st_dev && st.st_ino == a.st_ino;
}

// The descriptor N that the leaf of this process's own descriptor
// directory stands for, or -1.
int ownDescriptor(int dir, const std::string &leaf)
{
    struct stat st;
    if (leaf.empty() || leaf.size() > 9 || leaf.find_first_not_of("0123456789") != std::string::npos ||
        ::fstat(dir, &st) != 0 || !(sameDirectory(st, "/proc/self/fd") || sameDirectory(st, "/proc/thread-self/fd")))
        return -1;
    int fd = std::stoi(leaf);
    return ::fcntl(fd, F_GETFD) == -1 ? -1 : fd;
}

// The text of the link open (as itself) at fd; empty when it has none.
std::string linkText(int fd)
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlinkat(fd, "", buf.data(), buf.size());
        if (n < 0)
            return std::string();
        if (size_t(n) < buf.size())
            return std::string(buf.data(), size_t(n));
        buf.resize(buf.size() * 2);
    }
}

// One walk: the directory reached so far and the components still to
// walk, links' texts put in front as they are met.
class Walk
{
public:
    Walk(const std::string &path, Links links, WalkedName &out, std::string &err)
        : cPath(path), cOut(out), cErr(err), cTodo(split(path, true))
    {
        cOut = WalkedName();
        cOut.links = links;
    }

    // The whole walk.
    bool run()
    {
        if (cPath.empty()) {
            cErr = "empty file name";
            return false;
        }
        cCur.reset(fileCalls().openAt(AT_FDCWD, cPath[0] == '/' ? "/" : ".", PLACE | O_DIRECTORY, 0));
        if (!cCur.valid())
            return fail(errno) == Outcome::Reached;
        while (!cTodo.empty()) {
            Component part = cTodo.front();
            cTodo.pop_front();
            if (Outcome done = step(part, cTodo.empty()); done != Outcome::Going)
                return done == Outcome::Reached;
        }
        return reachedDirectory();
    }

private:
    enum class Outcome { Going, Reached, Failed };

    Outcome fail(int error)
    {
        cErr = errorText(error);
        return Outcome::Failed;
    }

    // Into one component: a directory to go on from, the file, or a link.
    Outcome step(const Component &part, bool last)
    {
        if (part.name == "..")
            return enter(FileDescriptor(fileCalls().openAt(cCur.get(), "..", PLACE | O_DIRECTORY, 0)));
        FileDescriptor fd(fileCalls().openAt(cCur.get(), part.name.c_str(), PLACE | O_NOFOLLOW, 0));
        if (!fd.valid()) {
            int error = errno;
            if (error != ENOENT || !last)
                return fail(error);
            // A file to create.
            Outcome done = reached(part.name, nullptr);
            return done == Outcome::Reached && cPath.back() == '/' ? fail(EISDIR) : done;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return fail(errno);
        if (S_ISLNK(st.st_mode))
            return followLink(part, fd, st, last);
        if (last) {
            Outcome done = reached(part.name, &st);
            return done == Outcome::Reached && cPath.back() == '/' && !S_ISDIR(st.st_mode) ? fail(ENOTDIR) : done;
        }
        if (!S_ISDIR(st.st_mode))
            return fail(ENOTDIR);
        return enter(std::move(fd));
    }

    // A link: refused, followed by the kernel (one of the process file
    // system), or its text put in front of the components still to walk.
    Outcome followLink(const Component &part, const FileDescriptor &link, const struct stat &st, bool last)
    {
        if (cOut.links == Links::Refuse) {
            cOut.refusedLink = last ? cPath : cPath.substr(0, part.end);
            return fail(ELOOP);
        }
        struct stat dirStat;
        if (::fstat(cCur.get(), &dirStat) != 0)
            return fail(errno);
        if (!mayFollow(dirStat, st))
            return fail(EACCES);
        if (++cFollowed > MAX_LINKS)
            return fail(ELOOP);
        if (onProcessFileSystem(cCur.get()))
            return followProcLink(part, last);
        std::string text = linkText(link.get());
        if (text.empty())
            return fail(ENOENT);
        if (text[0] == '/') {
            cCur.reset(fileCalls().openAt(AT_FDCWD, "/", PLACE | O_DIRECTORY, 0));
            if (!cCur.valid())
                return fail(errno);
        }
        std::deque<Component> more = split(text, false);
        cTodo.insert(cTodo.begin(), more.begin(), more.end());
        return Outcome::Going;
    }

    // Its text is no path ("pipe:[123]", or the name its file had when it
    // was opened): the kernel reaches the file.
    Outcome followProcLink(const Component &part, bool last)
    {
        if (!last)
            return enter(FileDescriptor(fileCalls().openAt(cCur.get(), part.name.c_str(), PLACE | O_DIRECTORY, 0)));
        struct stat st;
        int own = ownDescriptor(cCur.get(), part.name);
        if (own >= 0 ? ::fstat(own, &st) != 0 : fileCalls().statAt(cCur.get(), part.name.c_str(), st, 0) != 0)
            return fail(errno);
        cOut.descriptor = own;
        cOut.procLink = own < 0;
        return reached(part.name, &st);
    }

    Outcome enter(FileDescriptor dir)
    {
        if (!dir.valid())
            return fail(errno);
        cCur = std::move(dir);
        return Outcome::Going;
    }

    // The walk ends at leaf in the directory reached; st is what it holds.
    Outcome reached(const std::string &leaf, const struct stat *st)
    {
        cOut.leaf = leaf;
        cOut.exists = st != nullptr;
        if (st)
            cOut.st = *st;
        if (::fstat(cCur.get(), &cOut.dirStat) != 0)
            return fail(errno);
        cOut.dir = std::move(cCur);
        return Outcome::Reached;
    }

    // The name ends in a directory ("/", "..", a link to a directory): the
    // directory itself is the file.
    bool reachedDirectory()
    {
        struct stat st;
        if (::fstat(cCur.get(), &st) != 0)
            return fail(errno) == Outcome::Reached;
        return reached(".", &st) == Outcome::Reached;
    }

    const std::string &cPath;
    WalkedName &cOut;
    std::string &cErr;
    std::deque<Component> cTodo;
    FileDescriptor cCur;
    int cFollowed = 0;
};

} // namespace

bool walkName(const std::string &path, Links links, WalkedName &out, std::string &err)
{
    return Walk(path, links, out, err).run();
}
