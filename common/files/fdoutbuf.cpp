// Buffered writes through a file descriptor.

#include "fdoutbuf.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const size_t BUFFER_SIZE = 64 * 1024;

} // namespace

// Until attach() gives a descriptor there is no put area, so overflow(), xsputn() and sync() fail
// while pbase() is null.
FdOutBuf::FdOutBuf() : cBuffer(BUFFER_SIZE) { setp(nullptr, nullptr); }

void FdOutBuf::attach(int fd)
{
    cFd = fd;
    cError = 0;
    cFlushed = 0;
    setp(cBuffer.data(), cBuffer.data() + cBuffer.size());
    // A negative descriptor gets no put area: later writes fail without setting an error.
    if (fd < 0)
        setp(nullptr, nullptr);
}

// Writes until every byte is out: EINTR retries, a short count resumes where it stopped, and a
// count of 0 counts as EIO. The first error is kept, so every later call fails at once.
bool FdOutBuf::writeOut(const char *p, size_t n)
{
    if (cError != 0)
        return false;
    if (cFd < 0) {
        cError = EBADF;
        return false;
    }
    while (n > 0) {
        ssize_t done = ::write(cFd, p, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            cError = errno;
            return false;
        }
        if (done == 0) {
            cError = EIO;
            return false;
        }
        p += done;
        n -= size_t(done);
        cFlushed += off_type(done);
    }
    return true;
}

bool FdOutBuf::drain()
{
    size_t n = size_t(pptr() - pbase());
    // The buffer is emptied either way: after a failure nothing more can
    // reach the file.
    setp(cBuffer.data(), cBuffer.data() + cBuffer.size());
    // An empty buffer still reports an earlier failure.
    return n == 0 ? cError == 0 : writeOut(cBuffer.data(), n);
}

FdOutBuf::int_type FdOutBuf::overflow(int_type c)
{
    if (!pbase() || !drain())
        return traits_type::eof();
    // overflow(eof) only asks for a flush, and answers not-eof when it succeeded.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize FdOutBuf::xsputn(const char *s, std::streamsize n)
{
    if (!pbase() || cError != 0)
        return 0;
    size_t count = size_t(n);
    size_t room = size_t(epptr() - pptr());
    if (count <= room) {
        std::memcpy(pptr(), s, count);
        pbump(int(count));
        return n;
    }
    // Large blocks go straight to the descriptor after what is buffered.
    if (!drain())
        return 0;
    // The drain has emptied the buffer, so a block shorter than it is buffered. For example, 100
    // bytes with 50 bytes of room are drained and then copied in.
    if (count < cBuffer.size()) {
        std::memcpy(pptr(), s, count);
        pbump(int(count));
        return n;
    }
    return writeOut(s, count) ? n : 0;
}

int FdOutBuf::sync() { return pbase() && drain() ? 0 : -1; }

FdOutBuf::pos_type FdOutBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    // The position counts the bytes flushed since attach plus those still buffered; 70000 flushed
    // and 10 buffered give 70010. Seeking from the end is refused.
    off_type here = cFlushed + off_type(pptr() - pbase());
    if (dir == std::ios_base::cur)
        return seekpos(pos_type(here + off), which);
    if (dir == std::ios_base::beg)
        return seekpos(pos_type(off), which);
    return pos_type(off_type(-1));
}

FdOutBuf::pos_type FdOutBuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    if (!(which & std::ios_base::out) || !pbase())
        return pos_type(off_type(-1));
    off_type here = cFlushed + off_type(pptr() - pbase());
    // The current position needs no lseek, so telling works on a pipe.
    if (off_type(pos) == here)
        return pos;
    if (off_type(pos) < 0 || !drain())
        return pos_type(off_type(-1));
    // The position counts from where the descriptor stood at attach.
    off_type start = ::lseek(cFd, 0, SEEK_CUR) - cFlushed;
    // A descriptor at 100 at attach with 50 bytes flushed reads 150, so start is 100 and pos is
    // counted from there.
    if (start < 0 || ::lseek(cFd, start + off_type(pos), SEEK_SET) < 0)
        return pos_type(off_type(-1));
    cFlushed = off_type(pos);
    return pos;
}
