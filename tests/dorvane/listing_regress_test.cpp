// Source names that are no regular files: the listing must not read a device
// without end or wait on a pipe. Each is skipped with the warning of a
// source file that cannot be opened, and the conversion succeeds. A source
// that cannot be opened for want of descriptors fails the run instead, and
// so does a listing that would pass its budget.

#include "coff2cod.h"
#include "coffbuilder.h"
#include "diag.h"
#include "limitrun.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const ProcessorCode CORE14_DEVICE = 0x07;

// Two 14-bit words from two lines of the named source.
std::vector<uint8_t> programFrom(const std::string &source)
{
    return CoffBuilder()
        .flags(F_EXEC)
        .processor(CORE14_DEVICE)
        .section(".code", SCN_CODE, {0x01, 0x30, 0x03, 0x20})
        .file(source)
        .line(".code", 1, 0)
        .line(".code", 2, 1)
        .symbol("start", 0, ".code", C_LABEL)
        .bytes();
}

std::string skipped(const std::string &source)
{
    return codConverterBanner() + "\n" + noticeBanner() + "\n\nWarning - Could not open source file '" + source +
           "': it is not a regular file.\nThis file will not be present in the list file.\nErrors    : 0\nWarnings  : 1\n\n";
}

// A tmpfs mounted over the scratch directory where the tests may (as root),
// so that large listings never reach the disk.
struct SmallTmpfs
{
    SmallTmpfs(const TempDir &dir, uint64_t size)
        : path(dir.path()), mounted(mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                          ("size=" + std::to_string(size)).c_str()) == 0)
    {
    }
    ~SmallTmpfs()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    const std::string path;
    const bool mounted;
};

} // namespace

TEST(ListingSources, DeviceWithoutEndIsSkipped)
{
    TempDir dir;
    dir.write("prog.cof", programFrom("/dev/zero"));
    LimitedResult r = runLimited(DORVANE_EXE, {"prog.cof"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, skipped("/dev/zero"));
    EXPECT_TRUE(dir.exists("prog.lst"));
    EXPECT_TRUE(dir.exists("prog.cod"));
}

TEST(ListingSources, PipeIsSkippedWithoutWaiting)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.asm").c_str(), 0600), 0);
    dir.write("prog.cof", programFrom("pipe.asm"));
    LimitedResult r = runLimited(DORVANE_EXE, {"prog.cof"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, skipped("pipe.asm"));
    EXPECT_TRUE(dir.exists("prog.cod"));
}

TEST(ListingSources, RunningOutOfDescriptorsFailsTheRun)
{
    // Descriptors limited ever less tightly until the run succeeds: a limit
    // that leaves none for the source is an error, never the missing-source warning.
    TempDir dir;
    dir.write("main.asm", std::string("start   movlw 1\n        call start\n"));
    dir.write("prog.cof", programFrom("main.asm"));
    const std::string failed = "Error - Could not open source file 'main.asm': Too many open files.\n"
                               "Errors    : 1\nWarnings  : 0\n\n";
    bool sourceFailed = false;
    for (int limit = 3; limit <= 64 && !dir.exists("prog.cod"); ++limit) {
        SCOPED_TRACE(limit);
        const std::string sh = "ulimit -n " + std::to_string(limit) + " && exec \"$0\" prog.cof";
        ToolResult r = runTool("/bin/sh", {"-c", sh, DORVANE_EXE}, dir.path());
        if (r.output.ends_with(failed)) {
            sourceFailed = true;
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"main.asm", "prog.cof"}));
        }
    }
    EXPECT_TRUE(sourceFailed);
    EXPECT_TRUE(dir.exists("prog.lst"));
}

TEST(ListingSources, OneSourceNamedManyTimesListsWithinItsBudget)
{
    // A 1 MB source named by many ".file" symbols, each ended by ".eof" or
    // each included by the one before, is held once. A hundred namings
    // list; 250 pass the listing's budget (each lists 1.1 MB), and the run
    // fails before the file system does: files are capped at the budget, so
    // a listing written past it would fail on a write instead. Lines of 972
    // characters make rows of 1024 bytes (45 for the columns and blanks, 7
    // for "big.asm"): 256 namings of 1024 of them fill the budget exactly,
    // and the first page's header (405 bytes) passes it.
    struct Row
    {
        const char *what;
        int namings;
        bool nested;
        bool fits;
        size_t lineLength = 1015; // of each line of the source, without its end
        size_t lines = 1033;
    };
    const Row rows[] = {
        {.what = "a hundred one after the other", .namings = 100, .nested = false, .fits = true},
        {.what = "a hundred included", .namings = 100, .nested = true, .fits = true},
        {.what = "250 one after the other", .namings = 250, .nested = false, .fits = false},
        {.what = "rows that fill the budget, and the header", .namings = 256, .nested = false, .fits = false,
         .lineLength = 972, .lines = 1024},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string source;
        for (size_t n = 0; n < row.lines; ++n)
            source += "        movlw   1      ; " + std::string(row.lineLength - 25, 'x') + "\n";
        TempDir dir;
        SmallTmpfs fs(dir, Coff2Cod::LISTING_BUDGET + (16u << 20));
        dir.write("big.asm", source);
        CoffBuilder exe;
        exe.flags(F_EXEC).processor(CORE14_DEVICE).section(".code", SCN_CODE, {0x01, 0x30});
        for (int k = 0; k < row.namings; ++k) {
            exe.file("big.asm", row.nested && k > 0 ? 1 : 0);
            if (k == 0)
                exe.line(".code", 1, 0);
            if (!row.nested)
                exe.symbol(".eof", 0, -2, C_STAT);
        }
        dir.write("prog.cof", exe.bytes());
        dir.write("prog.lst", std::string("the old listing\n"));
        dir.write("prog.cod", std::string("the old COD file\n"));
        const auto before = snapshot(dir);
        LimitedResult r = runLimited(DORVANE_EXE, {"prog.cof"}, dir.path(), Coff2Cod::LISTING_BUDGET);
        EXPECT_LT(r.peakKb, 64u << 10);
        if (row.fits) {
            EXPECT_EQ(r.exitCode, 0) << r.output;
            EXPECT_GT(std::filesystem::file_size(dir.file("prog.lst")), uint64_t(row.namings) << 20);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, codConverterBanner() + "\n" + noticeBanner() +
                                "\n\nError - The listing of Coff file 'prog.cof' would be longer than the 268435456 "
                                "bytes a listing may hold.\nErrors    : 1\nWarnings  : 0\n\n");
        EXPECT_EQ(snapshot(dir), before);
    }
}
