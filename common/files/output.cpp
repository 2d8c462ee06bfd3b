// Opening and finishing an output: a temporary file beside the file a name
// leads to, or the device, FIFO or descriptor it leads to, written
// directly. Every open, rename and removal is relative to the directory
// that the walk of the name reached.

#include "output.h"

#include "diag.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

// ".tmp" and six letters or digits follow the target's name.
const size_t TEMP_SUFFIX = 10;
const int CREATE_TRIES = 100;

// Six letters or digits that differ from call to call; the exclusive
// create, not the letters, keeps two writers apart.
std::string randomSuffix()
{
    static uint64_t state = 0;
    if (state == 0) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        state = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20) ^ (uint64_t(::getpid()) << 40) ^
                reinterpret_cast<uintptr_t>(&state);
    }
    // splitmix64
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (int i = 0; i < 6; ++i, z /= 62)
        text += letters[z % 62];
    return text;
}

mode_t newFileMode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::string plantedText(const std::string &path)
{
    return "'" + path + "' belongs to another user in a directory that everyone may write";
}

Status OutputFile::open(const std::string &path, WalkedName &where, bool own)
{
    discard();
    name = path;
    if (where.descriptor >= 0)
        return openDescriptor(where.descriptor);
    if (where.exists && S_ISDIR(where.st.st_mode))
        return refuse(errorText(EISDIR));
    if (where.plantedByAnother())
        return refuse(plantedText(path));
    // A member extracted (a name walked refusing links) is a new file of
    // the user's, whoever owns its directory: what another user put at its
    // name neither takes the bytes directly (a FIFO would hold the run) nor
    // lends the new file its owner and mode.
    const bool foreign = where.links == Links::Refuse && where.exists && where.st.st_uid != ::geteuid();
    if (foreign && !S_ISREG(where.st.st_mode))
        return refuse(errorText(EACCES));
    leaf = where.leaf;
    // The directory is opened to be read where the user may list it, so
    // that it can be flushed; else it is held as a place.
    dirFd = fileCalls().openAt(where.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    dirReadError = dirFd < 0 ? errno : 0;
    if (dirFd < 0)
        dirFd = own ? where.dir.release() : ::fcntl(where.dir.get(), F_DUPFD_CLOEXEC, 0);
    if (dirFd < 0)
        return refuse(errorText(errno));
    if (own)
        where.dir.reset();
    // A regular file that a descriptor link stands for is written in place
    // after what it holds, as through a descriptor opened to append (a
    // console log redirected with ">>" keeps its lines).
    if (where.procLink)
        return openDirect(S_ISREG(where.st.st_mode) ? O_APPEND : 0, where.st);
    if (where.exists && !S_ISREG(where.st.st_mode))
        return openDirect(O_NOFOLLOW, where.st);
    // The temporary file would be renamed over a file that may not be
    // written; that counts as one that cannot be opened.
    if (where.exists && ::faccessat(dirFd, leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return refuse(errorText(errno));
    mode = where.exists && !foreign ? (where.st.st_mode & 0777) : newFileMode();
    // In a directory that everyone may write, the new file is the user's.
    bool keepOwner = where.exists && !where.sharedDirectory() && !foreign;
    owner = keepOwner ? where.st.st_uid : uid_t(-1);
    group = keepOwner ? where.st.st_gid : gid_t(-1);
    return createTemporary();
}

Status OutputFile::openDirect(int flags, const struct stat &walked)
{
    // Only the file that was walked to: another put in its place meanwhile
    // is not written.
    int error;
    int descriptor = openWalkedFile(dirFd, leaf, O_WRONLY | flags, walked, error);
    closeDirectory();
    if (descriptor < 0)
        return refuse(errorText(error));
    writeTo(descriptor);
    return Status();
}

Status OutputFile::openDescriptor(int descriptor)
{
    // A descriptor open only for reading cannot take the output.
    int flags = ::fcntl(descriptor, F_GETFL);
    int error = flags == -1 ? errno : (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
    int copy = error == 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy < 0 && error == 0)
        error = errno;
    if (copy < 0)
        return refuse(errorText(error));
    // What the console holds already goes first, so neither output lands
    // over the other.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    writeTo(copy);
    return Status();
}

Status OutputFile::createTemporary()
{
    // Beside the target, so the rename never crosses a file system; the
    // target's name is cut so the temporary's fits the file-name limit.
    int error = EEXIST;
    std::string stem = leaf.substr(0, std::min<size_t>(leaf.size(), NAME_MAX - TEMP_SUFFIX));
    for (int i = 0; i < CREATE_TRIES && error == EEXIST; ++i) {
        std::string temp = stem + ".tmp" + randomSuffix();
        CleanupSignalsBlocked blocked;
        int descriptor =
            fileCalls().openAt(dirFd, temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            error = errno == EINTR ? EEXIST : errno;
            continue;
        }
        struct stat st;
        pending.enlist(dirFd, temp, leaf, ::fstat(descriptor, &st) == 0 ? st.st_ino : 0);
        writeTo(descriptor);
        return Status();
    }
    return refuse("could not create a temporary file beside '" + name + "': " + errorText(error));
}

Status OutputFile::finish()
{
    if (fd < 0)
        return Status::failed("no file open");
    bool written = bool(out.flush()) && buf.error() == 0;
    int error = written ? 0 : buf.error();
    // The file keeps its owner and group where the user may give them (the
    // super-user always; others their own groups), as writing it in place
    // would; where not, the new file is the user's.
    // An owner or group the user may not give (or one this user namespace
    // cannot name) is refused; failed otherwise, the file is not put in
    // place with an owner it should not have.
    auto refused = [] { return errno == EPERM || errno == EINVAL; };
    if (temporary() && written && owner != uid_t(-1) && fileCalls().changeOwner(fd, owner, group) != 0) {
        if (refused())
            errno = fileCalls().changeOwner(fd, uid_t(-1), group) == 0 ? 0 : errno;
        if (errno != 0 && !refused()) {
            written = false;
            error = errno;
        }
    }
    // The data reaches the disk before the rename makes it the target.
    if (temporary() && written && (::fchmod(fd, mode) != 0 || fileCalls().sync(fd) != 0)) {
        written = false;
        error = errno;
    }
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    fd = -1;
    buf.attach(-1);
    if (!written) {
        // Written directly, what was written is there; a temporary goes.
        discard();
        return Status::failed(errorText(error));
    }
    finished = true;
    return Status();
}

void OutputFile::syncDirectory()
{
    if (temporary())
        return;
    // The file is in place whatever comes of it: a flush that fails, or a
    // directory that could not be opened to be flushed, is warned of. A
    // directory the user may not read cannot be flushed, and some file
    // systems have nothing to flush.
    int error = dirReadError;
    if (dirFd >= 0 && error == 0 && fileCalls().sync(dirFd) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    if (error != 0 && error != EACCES && error != EPERM)
        report(SEV_WARNING, "OutputFile::syncDirectory()",
               "The directory of '" + name + "' could not be flushed to the disk: " + errorText(error) + ".", false);
    closeDirectory();
}

void OutputFile::warnLeft()
{
    if (pending.leftError() == 0)
        return;
    report(SEV_WARNING, "OutputFile::discard()",
           (!pending.leftAtTarget() ? "The temporary file '" + shownTemporary() + "'" : "The new file '" + name + "'") +
               " could not be removed: " + errorText(pending.leftError()) + ".",
           false);
    pending.forgetLeft();
}

std::string OutputFile::shownTemporary() const
{
    // Beside the name given, as the user can find it.
    size_t slash = name.rfind('/');
    return (slash == std::string::npos ? "" : name.substr(0, slash + 1)) + pending.temp();
}

void OutputFile::closeFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    buf.attach(-1);
}

void OutputFile::closeDirectory()
{
    if (dirFd >= 0)
        ::close(dirFd);
    dirFd = -1;
}

// An open that failed leaves nothing behind.
Status OutputFile::refuse(const std::string &why)
{
    discard();
    return Status::failed(why);
}

void OutputFile::writeTo(int descriptor)
{
    fd = descriptor;
    buf.attach(descriptor);
    out.clear();
}

void OutputFile::discard()
{
    closeFile();
    finished = false;
    if (pending.listed()) {
        // A replaced file that could not be put back keeps its name.
        if (pending.state() != PendingFile::Stranded) {
            CleanupSignalsBlocked blocked;
            pending.takeBack(fileCalls());
        }
        pending.delist();
        warnLeft();
    }
    closeDirectory();
}

// ------------------------------------------------------------ the face

Output::Output() : cFile(std::make_unique<OutputFile>()) {}
Output::~Output() = default;

std::ostream &Output::stream() { return cFile->out; }

const std::string &Output::name() const { return cFile->name; }

namespace {

// The walk of an output's name; a link that Links::Refuse met is named.
Status walkOutput(const std::string &name, Links links, WalkedName &where)
{
    std::string why;
    if (walkName(name, links, where, why))
        return Status();
    if (where.refusedLink.empty())
        return Status::failed(why);
    return Status::failed(where.refusedLink == name ? "its file is a symbolic link"
                                                    : "its directory '" + where.refusedLink + "' is a symbolic link",
                          Status::LinkRefused);
}

} // namespace

Status openOutput(Output &out, const std::string &name, Links links)
{
    OutputFile &file = OutputFile::of(out);
    file.discard();
    file.name = name;
    WalkedName where;
    Status walked = walkOutput(name, links, where);
    return walked ? file.open(name, where, true) : walked;
}

Status checkOutputName(const std::string &name, Links links)
{
    WalkedName where;
    return walkOutput(name, links, where);
}

void discard(Output &out) { OutputFile::of(out).discard(); }

bool writesDirectly(const std::string &name)
{
    WalkedName where;
    std::string err;
    return walkName(name, Links::Follow, where, err) && where.exists && !S_ISDIR(where.st.st_mode) &&
           (where.standsForDescriptor() || !S_ISREG(where.st.st_mode));
}

std::string writeFailure(const std::ostream &stream)
{
    const auto *buf = dynamic_cast<const FdOutBuf *>(stream.rdbuf());
    return buf && buf->error() != 0 ? errorText(buf->error()) : std::string();
}

Status Status::failed(std::string why, Kind kind, std::string file)
{
    Status status;
    status.cKind = kind == Ok ? Failed : kind;
    status.cWhy = std::move(why);
    status.cFile = std::move(file);
    return status;
}
