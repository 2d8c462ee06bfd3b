// Reading input files into memory (whole, in pieces, or as a stream) and
// text files whole. An input is opened without waiting: a FIFO that no
// program writes reads as empty, and one that is this program's own
// standard output or error, or a FIFO it holds open for writing itself (a
// pipe it would read from itself), is refused.

#include "input.h"

#include "calls.h"
#include "diag.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int INPUT_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The descriptors open in this process, as its descriptor directory lists
// them (none where it cannot be read).
std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const struct dirent *entry = ::readdir(dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' && std::atoi(entry->d_name) != own)
                fds.push_back(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    return fds;
}

bool exhausted(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// Why an open input that is no regular file is not read: it is this
// program's own standard output or error, or a FIFO or pipe that the
// program itself holds open for writing, whose end could never come, so
// that the program would wait on itself for ever.
std::string ownOutput(int input, const struct stat &st)
{
    auto same = [&](int fd) {
        struct stat there;
        return fd != input && ::fstat(fd, &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino;
    };
    for (int out : {1, 2})
        if (same(out))
            return std::string("it is this program's own standard ") + (out == 1 ? "output" : "error");
    if (!S_ISFIFO(st.st_mode))
        return "";
    for (int fd : openDescriptors()) {
        int flags = fd == 1 || fd == 2 ? -1 : ::fcntl(fd, F_GETFL);
        if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY && same(fd))
            return "it is this program's own descriptor " + std::to_string(fd) + ", open for writing";
    }
    return "";
}

// Opened without waiting; from here on a FIFO with a writer is waited on
// for its bytes, as any reader of it does.
Status openedInput(int fd, struct stat &st)
{
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return inputFailure(error);
    }
    if (S_ISREG(st.st_mode))
        return Status();
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Status::failed(errorText(EISDIR));
    }
    if (std::string why = ownOutput(fd, st); !why.empty()) {
        ::close(fd);
        return Status::failed(why);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return Status();
}

} // namespace

Status inputFailure(int error)
{
    if (error == ENOMEM)
        outOfMemory();
    return Status::failed(errorText(error), exhausted(error) ? Status::Exhausted : Status::Failed);
}

Status readInput(FileBytes &bytes, const std::string &name)
{
    int fd = fileCalls().openAt(AT_FDCWD, name.c_str(), INPUT_FLAGS, 0);
    if (fd < 0)
        return inputFailure(errno);
    return readDescriptor(bytes, fd);
}

Status readDescriptor(FileBytes &bytes, int fd)
{
    struct stat st;
    if (Status opened = openedInput(fd, st); !opened)
        return opened;
    bool sized = S_ISREG(st.st_mode) && st.st_size > 0 && uint64_t(st.st_size) < uint64_t(SIZE_MAX);
    if (fileCalls().afterSizing)
        fileCalls().afterSizing(fd);
    InputFile::of(bytes).start(fd, sized, sized ? uint64_t(st.st_size) : 0);
    return Status();
}

Status readText(const std::string &name, std::string &text)
{
    text.clear();
    int fd = fileCalls().openAt(AT_FDCWD, name.c_str(), INPUT_FLAGS, 0);
    if (fd < 0) {
        int error = errno;
        return Status::failed(errorText(error), exhausted(error) ? Status::Exhausted : Status::Failed);
    }
    FileDescriptor held(fd);
    struct stat st {};
    // Only a regular file: a device could be read without end and a pipe
    // could wait for ever.
    if (::fstat(fd, &st) != 0)
        return Status::failed(errorText(errno));
    if (!S_ISREG(st.st_mode))
        return Status::failed("it is not a regular file");
    // The size it has now is all that is read: a file that grows while it
    // is read is read no further. One whose size reads as 0 (as some
    // system files do) is read to its end, but no further than a stream.
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t limit = size > 0 ? size : FileBytes::STREAM_LIMIT + 1;
    if (fileCalls().afterSizing)
        fileCalls().afterSizing(fd);
    char buffer[65536];
    while (text.size() < limit) {
        ssize_t got = fileCalls().readAt(fd, buffer, size_t(std::min<uint64_t>(sizeof buffer, limit - text.size())), -1);
        if (got < 0 && errno == EINTR)
            continue; // a signal came first: nothing was read
        if (got < 0) {
            text.clear();
            return Status::failed(errorText(errno));
        }
        if (got == 0)
            break;
        text.append(buffer, size_t(got));
    }
    if (size == 0 && text.size() > FileBytes::STREAM_LIMIT) {
        text.clear();
        return Status::failed(errorText(EFBIG));
    }
    return Status();
}

// ------------------------------------------------------------ FileBytes

FileBytes::FileBytes() = default;
FileBytes::~FileBytes() = default;

bool FileBytes::fits(uint64_t off, uint64_t n)
{
    if (cIn && cIn->mode == InputFile::Mode::Stream)
        return load(off, n);
    return off <= cSize && n <= cSize - off;
}

bool FileBytes::load(uint64_t off, uint64_t n)
{
    return cIn ? cIn->load(off, n) : off <= cSize && n <= cSize - off;
}

bool FileBytes::overLimit() const { return cIn && cIn->overLimit; }

std::string FileBytes::readFailure() const { return cIn && cIn->error != 0 ? errorText(cIn->error) : ""; }

std::string FileBytes::overLimitText()
{
    return "is not a regular file and would be read past its first " + std::to_string(STREAM_LIMIT) +
           " bytes, the most read from a device, FIFO or pipe.";
}

InputFile &InputFile::of(FileBytes &bytes)
{
    if (!bytes.cIn)
        bytes.cIn = std::make_unique<InputFile>(bytes);
    return *bytes.cIn;
}

void InputFile::show()
{
    owner.cData = mode == Mode::Whole ? bytes.get() : large;
    owner.cSize = size;
}

void InputFile::start(int descriptor, bool sized, uint64_t length)
{
    release();
    fd = descriptor;
    if (!sized) {
        // Read as far as its reader asks, from its first piece on.
        reserveLarge(FileBytes::STREAM_LIMIT);
        mode = Mode::Stream;
    } else if (length >= FileBytes::PIECE) {
        reserveLarge(size_t(length));
        mode = Mode::Pieces;
        size = size_t(length);
        missing = (size + FileBytes::PIECE - 1) / FileBytes::PIECE;
        loaded.assign(missing, false);
    } else {
        // The file as it was sized: one that grows meanwhile is read no
        // further, one cut meanwhile as far as its bytes reach. A read
        // error keeps what was read before it.
        const size_t want = size_t(length);
        reserve(want);
        while (size < want) {
            ssize_t n = fileCalls().readAt(fd, bytes.get() + size, want - size, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0)
                break;
            size += size_t(n);
        }
        closeFile();
    }
    show();
}

void InputFile::reserve(size_t wanted)
{
    if (wanted <= capacity)
        return;
    // The bytes are overwritten by the read, so they are not cleared first.
    std::unique_ptr<uint8_t[]> more(new uint8_t[wanted]);
    if (size)
        std::memcpy(more.get(), bytes.get(), size);
    bytes = std::move(more);
    capacity = wanted;
}

void InputFile::reserveLarge(size_t length)
{
    // Anonymous memory, untouched until bytes are read into it.
    void *p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        outOfMemory();
    large = static_cast<uint8_t *>(p);
    largeLength = length;
}

void InputFile::closeFile()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void InputFile::release()
{
    closeFile();
    if (large)
        ::munmap(large, largeLength);
    large = nullptr;
    loaded.clear();
    missing = 0;
    size = 0;
    overLimit = false;
    error = 0;
    mode = Mode::Whole;
    show();
}

bool InputFile::load(uint64_t off, uint64_t n)
{
    bool done = false;
    switch (mode) {
    case Mode::Whole:
        done = off <= size && n <= size - off;
        break;
    case Mode::Pieces:
        done = off <= size && n <= size - off && (n == 0 || loadPieces(off, n));
        break;
    case Mode::Stream:
        done = n <= UINT64_MAX - off && readStream(off + n);
        break;
    }
    show();
    return done;
}

bool InputFile::loadPieces(uint64_t off, uint64_t n)
{
    const uint64_t PIECE = FileBytes::PIECE;
    for (uint64_t piece = off / PIECE; piece <= (off + n - 1) / PIECE && piece * PIECE < size; piece++) {
        if (loaded[piece])
            continue;
        uint64_t begin = piece * PIECE;
        uint64_t want = std::min(PIECE, size - begin);
        uint64_t got = 0;
        while (got < want) {
            ssize_t r = fileCalls().readAt(fd, large + begin + got, want - got, off_t(begin + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && error == 0)
                error = errno;
            if (r <= 0)
                break;
            got += uint64_t(r);
        }
        loaded[piece] = true;
        if (got < want) {
            // Cut short, or failed: the file ends where its bytes did. The
            // pieces before that end that are still missing keep the file
            // open.
            size = begin + got;
            uint64_t inside = (size + PIECE - 1) / PIECE;
            missing = uint64_t(std::count(loaded.begin(), loaded.begin() + ptrdiff_t(inside), false));
        } else {
            missing--;
        }
        if (missing == 0)
            closeFile();
    }
    return off <= size && n <= size - off;
}

bool InputFile::readStream(uint64_t end)
{
    while (size < end && fd >= 0) {
        if (size == FileBytes::STREAM_LIMIT) {
            overLimit = true;
            break;
        }
        ssize_t got = fileCalls().readAt(fd, large + size,
                                         size_t(std::min<uint64_t>(FileBytes::PIECE, FileBytes::STREAM_LIMIT - size)), -1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0) {
            // Its end, or an error that ends it as far as it was read.
            closeFile();
            break;
        }
        size += size_t(got);
    }
    return size >= end;
}
