// Putting finished files in place: the one step (exchange, verify, or put
// back), its undo, and the commit of one file or of files that belong
// together.

#include "output.h"

#include "diag.h"
#include "locks.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace {

const int PLACE_TRIES = 100;

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Append-only or immutable, as far as the file's flags can be read.
bool fixedInPlace(int fd)
{
    int flags = 0;
    return fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL));
}

} // namespace

// Another program's file stands at the name: why is empty, or names the
// temporary's name that it is kept under when it could not be put back.
Status OutputFile::changed(const std::string &kept) { return Status::failed(kept, Status::Changed, name); }

std::string OutputFile::keptText(const std::string &kept) const
{
    return kept.empty() ? "" : "; the previous '" + name + "' is kept as '" + kept + "'";
}

bool OutputFile::takeBack(std::string &kept)
{
    kept.clear();
    if (!pending.listed())
        return true;
    bool back = pending.takeBack(fileCalls());
    warnLeft();
    if (back) {
        pending.delist();
        return true;
    }
    kept = shownTemporary();
    return false;
}

Status OutputFile::place(const Expected &expected)
{
    const FileCalls &calls = fileCalls();
    if (calls.beforePlacing)
        calls.beforePlacing();
    const char *temp = pending.temp().c_str();
    const char *target = leaf.c_str();
    struct stat now;
    // A library rewritten in place since it was read has another change
    // time; one whose check fails for its own reason is not put in place.
    if (expected.kind == Expected::Unchanged) {
        if (calls.statAt(dirFd, target, now, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? changed() : Status::failed(errorText(errno), Status::Failed, name);
        if (!unchangedFile(now, expected.old, true))
            return changed();
    }
    int error = EEXIST;
    for (int tries = 0; tries < PLACE_TRIES && error == EEXIST; ++tries) {
        if (expected.kind != Expected::Nothing &&
            calls.renameAt(dirFd, temp, dirFd, target, RENAME_EXCHANGE) == 0) {
            pending.setState(PendingFile::Exchanged);
            return verify(expected);
        }
        error = expected.kind == Expected::Nothing ? ENOENT : errno;
        // Nothing at the target's name: the new file takes it while it is free.
        if (error != ENOENT || expected.kind == Expected::Unchanged)
            break;
        if (calls.renameAt(dirFd, temp, dirFd, target, RENAME_NOREPLACE) == 0) {
            pending.setState(PendingFile::Taken);
            return Status();
        }
        error = errno;
        if (error == EEXIST && expected.kind == Expected::Nothing)
            return changed();
    }
    if (error == ENOENT && expected.kind == Expected::Unchanged)
        return changed();
    if (unsupported(error))
        return placeByRename(expected);
    return Status::failed(errorText(error), Status::Failed, name);
}

// The file the new one was exchanged with must be what was expected; else
// it goes back.
Status OutputFile::verify(const Expected &expected)
{
    struct stat old;
    bool found = fileCalls().statAt(dirFd, pending.temp().c_str(), old, AT_SYMLINK_NOFOLLOW) == 0;
    int error = found ? 0 : errno;
    bool directory = found && S_ISDIR(old.st_mode);
    // The exchange moves both change times; the rest must hold.
    if (found && !directory && (expected.kind != Expected::Unchanged || unchangedFile(old, expected.old, false)))
        return Status();
    std::string kept;
    takeBack(kept);
    // Another program's file, or a check that failed for its own reason.
    if (expected.kind == Expected::Unchanged && (found || error == ENOENT))
        return changed(kept);
    return Status::failed(errorText(directory ? EISDIR : error) + keptText(kept), Status::Failed, name);
}

// Where the file system cannot exchange two files or refuse to replace
// one: what is compared just before a plain rename is all there is, and
// the file replaced cannot be put back.
Status OutputFile::placeByRename(const Expected &expected)
{
    struct stat now;
    bool there = fileCalls().statAt(dirFd, leaf.c_str(), now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT)
        return Status::failed(errorText(errno), Status::Failed, name);
    if ((expected.kind == Expected::Nothing && there) || (expected.kind == Expected::Unchanged && !there))
        return changed();
    if (fileCalls().renameAt(dirFd, pending.temp().c_str(), dirFd, leaf.c_str(), 0) != 0)
        return Status::failed(errorText(errno), Status::Failed, name);
    pending.delist();
    return Status();
}

void OutputFile::complete()
{
    if (!pending.listed())
        return;
    // The new file is in place and stays; the file it replaced, that a
    // disk fails to remove, keeps the temporary's name and is named.
    if (pending.state() == PendingFile::Exchanged &&
        fileCalls().unlinkAt(dirFd, pending.temp().c_str(), 0) != 0 && errno != ENOENT)
        report(SEV_WARNING, "OutputFile::complete()",
               "The previous '" + name + "' could not be removed and is left as '" + shownTemporary() +
                   "': " + errorText(errno) + ".",
               false);
    pending.delist();
}

// Whether the finished temporary can be renamed over what its target holds
// now. With the cleanup signals held back.
Status OutputFile::replaceable() const
{
    struct stat dir, now;
    // Nothing is renamed in a directory that may only grow or not change.
    if (::fstat(dirFd, &dir) != 0)
        return Status::failed(errorText(errno));
    if (fixedInPlace(dirFd))
        return Status::failed(errorText(EPERM));
    if (fileCalls().statAt(dirFd, leaf.c_str(), now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status() : Status::failed(errorText(errno));
    if (isPlantedByAnother(dir, now))
        return Status::failed(plantedText(name));
    if (S_ISDIR(now.st_mode))
        return Status::failed(errorText(EISDIR));
    if (S_ISREG(now.st_mode)) {
        FileDescriptor target(fileCalls().openAt(dirFd, leaf.c_str(),
                                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        if (fixedInPlace(target.get()))
            return Status::failed(errorText(EPERM));
    }
    // A file mounted over the name cannot be renamed over.
    struct statx at, in;
    if (::statx(dirFd, leaf.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &at) == 0 &&
        (((at.stx_attributes_mask & at.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) ||
         (::statx(dirFd, "", AT_EMPTY_PATH, STATX_MNT_ID, &in) == 0 && (at.stx_mask & in.stx_mask & STATX_MNT_ID) &&
          at.stx_mnt_id != in.stx_mnt_id)))
        return Status::failed(errorText(EBUSY));
    return Status();
}

namespace {

// The directories of files put in place together, each locked against
// other runs that put files there together, so that two runs writing one
// pair never leave a file of each: in the order of their device and inode,
// so that two runs never wait for each other. The lock is waited for as
// locks.h says; one held by another user's program fails the commit, and
// one that cannot be had at all (a directory the user may not list, a file
// system without locks) is warned of, and the files go in place without
// it.
class DirectoryLocks
{
public:
    Status take(const std::vector<OutputFile *> &files)
    {
        std::set<std::pair<dev_t, ino_t>> seen;
        std::vector<std::pair<std::pair<dev_t, ino_t>, OutputFile *>> order;
        for (OutputFile *file : files) {
            struct stat st;
            if (file->temporary() && ::fstat(file->dirFd, &st) != 0)
                warnUnlocked(*file, LockTaken{LockTaken::Refused, errno});
            else if (file->temporary() && seen.insert({st.st_dev, st.st_ino}).second)
                order.push_back({{st.st_dev, st.st_ino}, file});
        }
        std::sort(order.begin(), order.end());
        for (const auto &[id, file] : order) {
            FileDescriptor held(::fcntl(file->dirFd, F_DUPFD_CLOEXEC, 0));
            LockTaken taken = file->dirReadError != 0 ? LockTaken{LockTaken::Refused, file->dirReadError}
                              : held.valid()          ? lockExclusive(held.get())
                                                      : LockTaken{LockTaken::Refused, errno};
            if (taken)
                cHeld.push_back(std::move(held));
            else if (taken.kind == LockTaken::Refused)
                warnUnlocked(*file, taken);
            else
                return Status::failed(taken.text("its directory's lock"), Status::Failed, file->name);
        }
        return Status();
    }

private:
    static void warnUnlocked(const OutputFile &file, const LockTaken &taken)
    {
        report(SEV_WARNING, "OutputFile::place()",
               "Could not lock the directory of '" + file.name + "': " + taken.text("") +
                   "; the files are put in place without its lock.",
               false);
    }

    std::vector<FileDescriptor> cHeld;
};

// Names the failed file; files already placed go back, and one that
// cannot is named with where the file it replaced is kept.
Status failedCommit(const std::vector<OutputFile *> &files, size_t placed, OutputFile *failed, const Status &why)
{
    std::string notes;
    for (size_t i = placed; i-- > 0;) {
        std::string kept;
        if (!files[i]->takeBack(kept))
            notes += files[i]->keptText(kept);
    }
    return Status::failed(why.why() + notes, why.kind(), failed->name);
}

// Every file finished first, then put in place with the cleanup signals
// held back from before the first to after the last.
Status placeAll(const std::vector<OutputFile *> &files, const OutputFile::Expected &expected)
{
    size_t temporaries = 0;
    for (OutputFile *file : files)
        temporaries += file->temporary();
    // Files that belong together are each checked before the first is placed.
    auto locks = std::make_unique<DirectoryLocks>();
    if (Status locked = temporaries > 1 ? locks->take(files) : Status(); !locked)
        return locked;
    CleanupSignalsBlocked blocked;
    for (OutputFile *file : files)
        if (Status ok = temporaries > 1 ? file->replaceable() : Status(); !ok)
            return failedCommit(files, 0, file, ok);
    for (size_t i = 0; i < files.size(); ++i)
        if (Status ok = files[i]->temporary() ? files[i]->place(expected) : Status(); !ok)
            return failedCommit(files, i, files[i], ok);
    locks.reset();
    for (OutputFile *file : files)
        file->complete();
    return Status();
}

} // namespace

Status commitFiles(const std::vector<OutputFile *> &files, const OutputFile::Expected &expected)
{
    Status done;
    for (OutputFile *file : files)
        if (Status ok = file->finished ? Status() : file->finish(); !ok && done)
            done = Status::failed(ok.why(), Status::Failed, file->name);
    if (done)
        done = placeAll(files, expected);
    // The renames are made durable, each directory once. A failure here
    // cannot be undone any more: the new files are in place.
    std::set<std::pair<dev_t, ino_t>> synced;
    for (OutputFile *file : files) {
        struct stat st;
        if (done && file->dirFd >= 0 && (::fstat(file->dirFd, &st) != 0 || synced.insert({st.st_dev, st.st_ino}).second))
            file->syncDirectory();
        file->discard();
    }
    return done;
}

Status commit(const std::vector<Output *> &outputs)
{
    std::vector<OutputFile *> files;
    for (Output *output : outputs)
        files.push_back(&OutputFile::of(*output));
    return commitFiles(files, OutputFile::Expected());
}
