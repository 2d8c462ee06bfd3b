// Taking a run's exclusive lock: tried without waiting, and tried again
// after a pause only while the holder is a program of the user's own.

#include "locks.h"

#include "calls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace {

enum class Holder { Own, Other, Unknown };

// The effective user of a process, from its status; false when it cannot
// be read (the process ended, or lies outside what this one may see).
bool effectiveUser(long pid, uid_t &uid)
{
    if (pid <= 0)
        return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long real, effective;
        if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
            uid = uid_t(effective);
            return true;
        }
    }
    return false;
}

// Who holds a lock on the file st, as the kernel's lock table shows its
// holders ("1: FLOCK  ADVISORY  WRITE 4521 fe:00:1835021 0 EOF"; a line
// with "->" is a request that waits, no holder). Any holder of another
// user's counts first, then any that cannot be told.
Holder holderOf(const struct stat &st)
{
    std::ifstream table("/proc/locks");
    bool own = false, unknown = false;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> id >> kind) || kind == "->" || !(fields >> mode >> access >> pid >> where))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3 || ino != st.st_ino ||
            major != ::major(st.st_dev) || minor != ::minor(st.st_dev))
            continue;
        uid_t uid;
        if (!effectiveUser(pid, uid))
            unknown = true;
        else if (uid != ::geteuid())
            return Holder::Other;
        else
            own = true;
    }
    return unknown || !own ? Holder::Unknown : Holder::Own;
}

void pause(long microseconds)
{
    struct timespec pause = {microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace

std::string LockTaken::text(const std::string &whose) const
{
    switch (kind) {
    case Locked:
        break;
    case HeldByAnotherUser:
        return "another user's program holds " + whose;
    case HeldTooLong:
        return "another program has held " + whose + " for more than " + std::to_string(UNKNOWN_HOLDER_PATIENCE_S) +
               " seconds";
    case Refused:
        return std::strerror(error != 0 ? error : ENOLCK);
    }
    return "";
}

LockTaken lockExclusive(int fd)
{
    using Clock = std::chrono::steady_clock;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return {LockTaken::Refused, errno};
    // A holder that cannot be told is timed from when it was first met.
    Clock::time_point unknownSince{};
    bool unknown = false;
    long pauseUs = 1000;
    for (;;) {
        if (fileCalls().lock(fd, LOCK_EX | LOCK_NB) == 0)
            return {};
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return {LockTaken::Refused, errno != 0 ? errno : ENOLCK};
        switch (holderOf(st)) {
        case Holder::Other:
            return {LockTaken::HeldByAnotherUser, 0};
        case Holder::Own:
            unknown = false;
            break;
        case Holder::Unknown:
            if (!unknown)
                unknownSince = Clock::now();
            unknown = true;
            if (Clock::now() - unknownSince > std::chrono::seconds(UNKNOWN_HOLDER_PATIENCE_S))
                return {LockTaken::HeldTooLong, 0};
            break;
        }
        // Short pauses first, as a run holds the lock only while it reads
        // and writes the file.
        pause(pauseUs);
        pauseUs = std::min(pauseUs * 2, 50000L);
    }
}
