// The four programs and their output files: none writes over one of its
// inputs or over its other output, none replaces a file that the user may
// not write, every failure names its cause, and runs writing one pair at
// once leave one run's pair. Every refusal ends with exit code 1 and leaves
// the directory as it was.

#include "archive.h"
#include "coffbuilder.h"
#include "limitrun.h"
#include "mgproc.h"
#include "tooltest.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string ONE_ERROR = "Errors    : 1\nWarnings  : 0\n\n";

// A 14-bit executable of a processor that the table knows.
CoffBuilder program(uint8_t literal = 0x01)
{
    const ProcessorCode code = 0x07;
    return CoffBuilder()
        .flags(F_EXEC)
        .processor(proc_type_word(code), proc_rom_width(code), 8)
        .section(".code", SCN_CODE, {literal, 0x30, 0x08, 0x00}, 0x10);
}

// The example's command file and objects, a library l.lib of a.o and x.o,
// and executables named p.cof, app.hex and app.lst.
void writeInputs(const TempDir &dir)
{
    for (const char *name : {"voq410.lkr"})
        std::filesystem::copy_file(std::string(EXAMPLE_SOURCE_DIR) + "/voq410/" + name, dir.file(name));
    for (const char *name : {"main.o", "util.o", "delay.o"})
        std::filesystem::copy_file(std::string(EXAMPLE_OBJECT_DIR) + "/voq410/" + name, dir.file(name));
    CoffBuilder a = CoffBuilder().section(".code", SCN_CODE, {1, 2}).symbol("alpha", 0, ".code", C_EXT);
    CoffBuilder x = CoffBuilder().section(".code", SCN_CODE, {3, 4}).symbol("xray", 0, ".code", C_EXT);
    dir.write("a.o", a.bytes());
    dir.write("l.lib", ArchiveBuilder().member("a.o", a).member("x.o", x).bytes());
    for (const char *name : {"p.cof", "app.hex", "app.lst"})
        dir.write(name, program().bytes());
    // s.cof lists the source s.lst, which is also its listing's name.
    dir.write("s.cof", program().file("s.lst").line(".code", 1, 0x10).bytes());
    dir.write("s.lst", std::string("        movlw 1\n"));
}

struct Refusal
{
    const char *exe;
    std::vector<std::string> args;
    std::string message; // the one error
};

void expectRefused(const Refusal &r, const TempDir &dir, bool unprivileged)
{
    auto before = snapshot(dir);
    ToolResult result = runTool(r.exe, r.args, dir.path(), unprivileged);
    EXPECT_EQ(result.exitCode, 1) << r.args[0];
    EXPECT_TRUE(result.output.ends_with("Error - " + r.message + "\n" + ONE_ERROR)) << result.output;
    EXPECT_EQ(snapshot(dir), before) << r.args[0];
}

} // namespace

TEST(OutputFiles, NoProgramWritesOverItsInputsOrItsOtherOutputs)
{
    const std::vector<std::string> LINK = {"voq410.lkr", "main.o", "util.o", "delay.o"};
    auto link = [&](std::vector<std::string> more) {
        more.insert(more.begin(), LINK.begin(), LINK.end());
        return more;
    };
    const Refusal cases[] = {
        {TARVOK_EXE, link({"/m", "main.o"}), "Output file 'main.o' is the same file as input file './main.o'."},
        {TARVOK_EXE, link({"/m", "cmd.map"}), "Output file 'cmd.map' is the same file as input file './voq410.lkr'."},
        {TARVOK_EXE, link({"/o", "x.out", "/m", "x.out"}),
         "Output file 'x.out' is the same file as output file 'x.out'."},
        {SKELLAN_EXE, {"app.hex"}, "Output file 'app.hex' is the same file as input file 'app.hex'."},
        {DORVANE_EXE, {"app.lst"}, "Output file 'app.lst' is the same file as input file 'app.lst'."},
        {DORVANE_EXE, {"s.cof"}, "Output file 's.lst' is the same file as input file 's.lst'."},
        {QUESSEL_EXE, {"/r", "l.lib", "m.o"}, "Output file 'l.lib' is the same file as input file 'm.o'."},
        {QUESSEL_EXE, {"/x", "l.lib"}, "Output file 'x.o' is the same file as input file 'l.lib'."},
    };
    for (const Refusal &c : cases) {
        TempDir dir;
        writeInputs(dir);
        ASSERT_EQ(::symlink("voq410.lkr", dir.file("cmd.map").c_str()), 0);
        ASSERT_EQ(::symlink("l.lib", dir.file("m.o").c_str()), 0);
        ASSERT_EQ(::link(dir.file("l.lib").c_str(), dir.file("x.o").c_str()), 0);
        expectRefused(c, dir, false);
    }
}

TEST(OutputFiles, FilesTheUserMayNotWriteAreNotReplaced)
{
    if (!canRunUnprivileged())
        GTEST_SKIP() << "cannot run as an unprivileged user";
    // As the unprivileged user in a directory open to everyone, a file made
    // read-only; in a sticky one (as /tmp), a file, FIFO or link a third user put there.
    struct Case
    {
        Refusal run;
        std::string file;
        bool planted = false;
        bool fifo = false; // file is made a FIFO, which the run must not wait for
    };
    auto PLANTED = [](const std::string &name) {
        return "'" + name + "' belongs to another user in a directory that everyone may write.";
    };
    const Case cases[] = {
        {.run = {SKELLAN_EXE, {"p.cof"}, "Could not open hex file 'p.hex' for writing: Permission denied."},
         .file = "p.hex"},
        {.run = {QUESSEL_EXE, {"/d", "l.lib", "a.o"}, "Could not open library file 'l.lib' for writing: Permission denied."},
         .file = "l.lib"},
        {.run = {QUESSEL_EXE, {"/x", "l.lib", "a.o"}, "Could not open Coff file 'a.o' for writing: Permission denied."},
         .file = "a.o"},
        {.run = {SKELLAN_EXE, {"p.cof"}, "Could not open hex file 'p.hex' for writing: " + PLANTED("p.hex")},
         .file = "p.hex", .planted = true},
        {.run = {QUESSEL_EXE, {"/c", "pub/x.lib", "a.o"},
                 "Could not open library file 'pub/x.lib' for writing: Permission denied."},
         .file = "pub", .planted = true},
        {.run = {QUESSEL_EXE, {"/r", "l.lib", "a.o"}, "Could not open library file 'l.lib' for writing: " + PLANTED("l.lib")},
         .file = "l.lib", .planted = true, .fifo = true},
    };
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.run.args.back());
        if (c.planted && ::geteuid() != 0) {
            skipped += "\n  " + c.run.args.back() + ": needs root to give a file to a third user";
            continue;
        }
        TempDir dir;
        writeInputs(dir);
        dir.write("p.hex", std::string("old\n"));
        ASSERT_EQ(::chmod(dir.path().c_str(), c.planted ? 01777 : 0777), 0);
        const std::string file = dir.file(c.file);
        ASSERT_TRUE(!c.fifo || (std::filesystem::remove(file) && ::mkfifo(file.c_str(), 0) == 0));
        // pub links to the directory itself, where a file written through it would land.
        ASSERT_EQ(c.file == "pub" ? ::symlink(".", file.c_str()) : ::chmod(file.c_str(), c.planted ? 0666 : 0444), 0);
        ASSERT_EQ(c.planted ? ::lchown(file.c_str(), 65533, 65533) : 0, 0);
        expectRefused(c.run, dir, true);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "rows skipped:" << skipped;
}

namespace {

// Reads the FIFO in a child, opening it again after every end of file, so
// that a writer that opens it twice is seen, not left waiting; text() ends
// the reading with a mark of its own and gives what came before.
class FifoReader
{
public:
    FifoReader(const std::string &fifo, const std::string &got) : cFifo(fifo), cGot(got)
    {
        if ((cPid = fork()) != 0)
            return;
        ::alarm(120);
        std::string all;
        while (!all.ends_with(END)) {
            int in = ::open(fifo.c_str(), O_RDONLY);
            char buf[4096];
            for (ssize_t n; !all.ends_with(END) && (n = ::read(in, buf, sizeof buf)) > 0;)
                all.append(buf, size_t(n));
            ::close(in);
        }
        std::ofstream(got, std::ios::binary) << all.substr(0, all.size() - END.size());
        _exit(0);
    }
    ~FifoReader()
    {
        if (cPid > 0)
            ::kill(cPid, SIGKILL), ::waitpid(cPid, nullptr, 0);
    }

    // Once the writers are done. The mark goes in through an end that also
    // reads, so that it neither waits for the reader to open the FIFO again
    // nor finds it between two opens; the FIFO is held until the reader,
    // having read the mark, ends.
    std::string text()
    {
        int mark = ::open(cFifo.c_str(), O_RDWR | O_CLOEXEC);
        bool written = mark >= 0 && ::write(mark, END.data(), END.size()) == ssize_t(END.size());
        if (written)
            ::waitpid(cPid, nullptr, 0), cPid = -1;
        if (mark >= 0)
            ::close(mark);
        return written ? readTextFile(cGot) : "(mark not written)";
    }

private:
    const std::string END = "<end of test>";
    std::string cFifo;
    std::string cGot;
    pid_t cPid = -1;
};

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(OutputFiles, AMapWrittenDirectlyGetsOneMap)
{
    // The full map when the link succeeds, else the error map: never both,
    // and a FIFO is opened once.
    struct Case
    {
        const char *map;  // "fifo"; "full": a device node of the test's own that takes nothing (root
                          // only); "/dev/stdout" with standard output a file opened with truncation,
                          // shared with the console
        bool fits;        // the program fits, so the link succeeds
        int exitCode;
        std::string seen; // in what the FIFO's reader got, or in the console text
    };
    const std::string FULL = "Error - Could not write map file 'full': No space left on device.\n";
    const Case cases[] = {
        {.map = "fifo", .fits = true, .exitCode = 0, .seen = "Linker Map File - "},
        {.map = "fifo", .fits = false, .exitCode = 1, .seen = "Linker Error Map File - "},
        {.map = "/dev/stdout", .fits = true, .exitCode = 0, .seen = "Linker Map File - "},
        {.map = "full", .fits = true, .exitCode = 1, .seen = FULL + ONE_ERROR},
        {.map = "full", .fits = false, .exitCode = 1,
         .seen = FULL + "Error - section 'main_code' can not fit the section. Section 'main_code' "
                        "length=0x0000000c\nErrors    : 2\n"},
    };
    std::string skipped;
    for (const Case &c : cases) {
        const std::string what = std::string(c.map) + (c.fits ? ", link succeeds" : ", link fails");
        SCOPED_TRACE(what);
        const bool full = std::string(c.map) == "full", console = std::string(c.map) == "/dev/stdout";
        if (full && ::geteuid() != 0) {
            skipped += "\n  " + what + ": needs root to make a device node";
            continue;
        }
        TempDir dir, elsewhere;
        writeInputs(dir);
        std::string lkr = dir.readText("voq410.lkr");
        if (!c.fits)
            lkr.replace(lkr.find("END=0x3FF "), 10, "END=0xF   ");
        dir.write("t.lkr", lkr);
        ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
        ASSERT_TRUE(!full || ::mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0);
        FifoReader reader(dir.file("fifo"), elsewhere.file("got"));
        std::vector<std::string> args = {"t.lkr", "main.o", "util.o", "delay.o", "/m", c.map, "/o", "t.cof"};
        if (console) {
            std::string line = "exec \"$0\"";
            for (const std::string &arg : args)
                line += " " + arg;
            args = {"-c", line + " > console.txt", TARVOK_EXE};
        }
        LimitedResult result = runLimited(console ? "/bin/sh" : TARVOK_EXE, args, dir.path(), 1 << 20);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        if (console) {
            // The banner, the whole map, then the counts: none over another.
            std::string got = dir.readText("console.txt");
            EXPECT_TRUE(got.starts_with("TARVOK v2.20.00, Linker\nObject-file tool suite for 8-bit microcontrollers\n\n"
                                        "TARVOK v2.20.00, Linker\nLinker Map File - "))
                << got;
            EXPECT_EQ(count(got, "Symbols - Sorted by Address"), 1u) << got;
            EXPECT_TRUE(got.ends_with("\n\nErrors    : 0\nWarnings  : 0\n\n")) << got;
        } else if (!full) {
            std::string got = reader.text();
            EXPECT_EQ(count(got, "TARVOK v2.20.00, Linker\n"), 1u) << got;
            EXPECT_EQ(count(got, c.seen), 1u) << got;
        } else {
            EXPECT_EQ(count(result.output, c.seen), 1u) << result.output;
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << "rows skipped:" << skipped;
}

namespace {

// The runs of the causes' test: each program's output over an old file,
// and the run's message for want of descriptors and of space.
struct CauseCase
{
    const char *exe;
    std::vector<std::string> args;
    std::string noDescriptor; // seen at one of the limits
    std::string noSpace;
    int freePages = 0;               // left free on the full file system
    std::string putInPlace = "none"; // an output put in place before the failure
};

const CauseCase CAUSES[] = {
    {.exe = TARVOK_EXE, .args = {"voq410.lkr", "main.o", "util.o", "delay.o", "/o", "y.cof"},
     .noDescriptor = "Could not open Coff file 'y.cof' for writing: Too many open files.",
     .noSpace = "Coff file 'y.cof' could not be saved: No space left on device."},
    {.exe = SKELLAN_EXE, .args = {"/a", "INHX8S", "p.cof"},
     .noDescriptor = "Could not open hex file 'p.hxh' for writing: Too many open files.",
     .noSpace = "Could not write hex file 'p.hxl': No space left on device."},
    {.exe = DORVANE_EXE, .args = {"e.cof"},
     .noDescriptor = "Could not open list file 'e.lst' for writing: Too many open files.",
     .noSpace = "Could not write Cod file 'e.cod': No space left on device.", .freePages = 1, .putInPlace = "e.lst"},
    {.exe = QUESSEL_EXE, .args = {"/r", "l.lib", "a.o"},
     .noDescriptor = "Could not open library file 'l.lib' for reading: Too many open files.",
     .noSpace = "Library file 'l.lib' could not be saved: No space left on device."},
};

// The inputs, the example linked as e.cof, and old files at every output's name.
void writeOldOutputs(const TempDir &dir)
{
    writeInputs(dir);
    ASSERT_EQ(runLimited(TARVOK_EXE, {"voq410.lkr", "main.o", "util.o", "delay.o", "/o", "e.cof"}, dir.path()).exitCode, 0);
    for (const char *name : {"y.cof", "p.hxl", "p.hxh", "e.lst", "e.cod"})
        dir.write(name, std::string("old\n"));
}

// The directory's files but one.
auto snapshotBut(const TempDir &dir, const std::string &name)
{
    auto files = snapshot(dir);
    std::erase_if(files, [&](const auto &file) { return file.first == name; });
    return files;
}

} // namespace

TEST(OutputFiles, EveryFailureNamesItsCause)
{
    // Descriptors limited ever less tightly until the run succeeds: each
    // run that fails says why and leaves every file as it was.
    for (const CauseCase &c : CAUSES) {
        SCOPED_TRACE(c.args.back());
        TempDir dir;
        writeOldOutputs(dir);
        const auto before = snapshotBut(dir, c.putInPlace);
        std::string seen;
        int exitCode = 1;
        for (int limit = 4; limit <= 64 && exitCode != 0; ++limit) {
            std::string line = "ulimit -n " + std::to_string(limit) + " && ulimit -f 4096 && exec \"$0\"";
            for (const std::string &arg : c.args)
                line += " " + arg;
            ToolResult r = runTool("/bin/sh", {"-c", line, c.exe}, dir.path());
            // Descriptors inherited from the test's runner may leave the loader none.
            const bool started = r.output.find(": error while loading shared libraries: ") == std::string::npos;
            if ((exitCode = r.exitCode) == 0 || !started)
                continue;
            EXPECT_EQ(r.exitCode, 1) << r.output;
            EXPECT_NE(r.output.find(": Too many open files.\n"), std::string::npos) << r.output;
            EXPECT_EQ(snapshotBut(dir, c.putInPlace), before) << r.output;
            seen += r.output;
        }
        EXPECT_EQ(exitCode, 0);
        EXPECT_NE(seen.find("Error - " + c.noDescriptor + "\n"), std::string::npos) << seen;
    }
}

TEST(OutputFiles, AFullFileSystemKeepsTheOldFiles)
{
    // On a file system of the test's own that holds no more than the
    // inputs, the old outputs and the pages a row leaves free.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a file system";
    TempDir dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a file system: " << std::strerror(errno);
    struct Unmount
    {
        const std::string &path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{dir.path()};
    writeOldOutputs(dir);
    for (const CauseCase &c : CAUSES) {
        SCOPED_TRACE(c.args.back());
        // Filled to the last page, then the row's pages given back.
        std::ofstream filler(dir.file("filler"), std::ios::binary | std::ios::trunc);
        const std::string page(4096, 'f');
        while (filler.write(page.data(), std::streamsize(page.size())) && filler.flush()) {
        }
        filler.close();
        std::filesystem::resize_file(dir.file("filler"), std::filesystem::file_size(dir.file("filler")) / 4096 * 4096 -
                                                              4096u * uintmax_t(c.freePages));
        const auto before = snapshotBut(dir, c.putInPlace);
        LimitedResult r = runLimited(c.exe, c.args, dir.path(), 1 << 20);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find("Error - " + c.noSpace + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(snapshotBut(dir, c.putInPlace), before);
    }
}

