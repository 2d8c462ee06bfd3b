// The librarian's commands, run as the built program on objects made by the
// fixture builder: console text, exit codes and library bytes. Library
// bytes are assembled here field by field from the member header layout:
// name + "/" + blanks (256), date digits + NULs (12), size digits + NULs
// (10), 0x60 0x0A.

#include "archive.h"
#include "archiver.h"
#include "coffbuilder.h"
#include "diag.h"
#include "files/calls.h"
#include "reportcapture.h"
#include "tooltest.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Every run that is not quiet prints these banner lines and then a blank line first, so each
// expected output is kBanner followed by the text that comes after it.
const std::string kBanner = librarianBanner() + "\n" + noticeBanner() + "\n\n";
// Summary that closes the output of a run with no errors and no warnings; the blank line after it
// is part of what the program prints.
const std::string kOk = "Errors    : 0\nWarnings  : 0\n\n";
// Summary of a run that counted exactly one error; runs with more errors spell out their own
// counts inline.
const std::string kOneError = "Errors    : 1\nWarnings  : 0\n\n";
// Eight bytes that open every library; a library written with no members is these bytes and
// nothing else.
const Bytes kMagic = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};

// 20 + 16 + 40 (one section header) + 4 raw bytes + 18 (one symbol) + 4
// (string-table length) = 102 bytes.
CoffBuilder objA()
{
    // The time stamp becomes the member's date. Its header carries "1000000000", and a UTC listing
    // shows it as Sun Sep  9 01:46:40 2001.
    return CoffBuilder().timeStamp(1000000000).section(".code", SCN_CODE, {1, 2, 3, 4}).symbol("alpha", 0, ".code", C_EXT);
}
// 76 + 2 + 18 + 4 = 100 bytes.
CoffBuilder objB()
{
    // No time stamp is set, so the member header's date is "0" and the listing shows Thu Jan  1
    // 00:00:00 1970.
    return CoffBuilder().section(".data", SCN_IDATA, {0xAA, 0xBB}).symbol("beta", 0, ".data", C_EXT);
}
// A new a.o: 76 + 6 + 18 + 4 = 104 bytes.
CoffBuilder objA2()
{
    // Defines "alpha" like objA. It either replaces a.o, or, stored beside it under another name,
    // it makes the symbol defined twice. Its date 1234567890 lists as Fri Feb 13 23:31:30 2009.
    return CoffBuilder().timeStamp(1234567890).section(".code", SCN_CODE, {9, 9, 9, 9, 9, 9}).symbol("alpha", 0, ".code", C_EXT);
}
// 76 + 1 + 18 + 4 = 99 bytes.
CoffBuilder objC()
{
    // Same time stamp as objA, so its header date is also "1000000000".
    return CoffBuilder().timeStamp(1000000000).section(".code", SCN_CODE, {0x55}).symbol("gamma", 0, ".code", C_EXT);
}

// An object without symbols can stand in a library more than once:
// 20 + 16 + 40 + 1 + 4 (string-table length) = 81 bytes.
CoffBuilder objN()
{
    // With no symbol, copies of it never clash, so hand-written libraries can give many members
    // this same 81-byte image.
    return CoffBuilder().section(".code", SCN_CODE, {7});
}

// Builds one 280-byte member header. For header("b.o", "0", "100"), "b.o/" and 252 blanks fill
// bytes 0 to 255. Then '0' and eleven NULs fill the date field, "100" and seven NULs fill the size
// field, and 0x60 0x0A close it. Names are copied byte for byte, so tests can plant backslashes or
// control characters.
Bytes header(const std::string &name, const std::string &date, const std::string &size)
{
    // Starting from zeros gives the date and size fields their NUL padding without writing it.
    Bytes h(280, 0);
    std::string field = name + "/";
    // Only the name field is blank-padded; the date and size fields keep their NULs.
    field.resize(256, ' ');
    std::copy(field.begin(), field.end(), h.begin());
    std::copy(date.begin(), date.end(), h.begin() + 256);
    std::copy(size.begin(), size.end(), h.begin() + 268);
    // The two-byte end marker at offsets 278 and 279 closes every header.
    h[278] = 0x60;
    h[279] = 0x0A;
    return h;
}

// Joins the parts in the given order, so an expected library reads like its layout: magic, then a
// header and an image for each member.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Runs the built librarian with dir as its working directory, so every file name in args is
// relative to it. The result holds the exit code and the console text.
ToolResult quessel(const TempDir &dir, const std::vector<std::string> &args)
{
    return runTool(QUESSEL_EXE, args, dir.path());
}

// The dates in the listings are local times; the tests pin the zone.
class Librarian : public testing::Test
{
protected:
    // Each test starts with fresh a.o, b.o and c.o in its own temporary directory. A test that
    // overwrites one, as several do with objA2, therefore affects no other test.
    void SetUp() override
    {
        // The third argument 1 overwrites any TZ already set, so the expected dates hold on any
        // machine.
        setenv("TZ", "UTC", 1);
        dir.write("a.o", objA().bytes());
        dir.write("b.o", objB().bytes());
        dir.write("c.o", objC().bytes());
    }

    // l.lib holding b.o then a.o.
    Bytes twoMembers() const
    {
        // 8 + 280 + 100 + 280 + 102 = 770 bytes. a.o's header starts at 8 + 280 + 100 = 388 and
        // ends at 668, offsets the truncation test relies on. Members follow the command-line
        // order, b.o before a.o, not sorted.
        return cat({kMagic, header("b.o", "0", "100"), objB().bytes(), header("a.o", "1000000000", "102"),
                    objA().bytes()});
    }

    void makeTwoMembers()
    {
        // The library is made through the program itself and checked byte for byte, so a test that
        // calls this starts from a known l.lib.
        ToolResult r = quessel(dir, {"/c", "l.lib", "b.o", "a.o"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_EQ(dir.read("l.lib"), twoMembers());
    }

    // Created anew for each test; every helper reads and writes relative to it.
    TempDir dir;
};

} // namespace

// Guards the byte counts worked out beside each object builder, on which the headers' size fields
// and the truncation offsets depend.
TEST_F(Librarian, ObjectImagesHaveTheirWorkedOutLengths)
{
    EXPECT_EQ(objA().bytes().size(), 102u);
    EXPECT_EQ(objB().bytes().size(), 100u);
    EXPECT_EQ(objA2().bytes().size(), 104u);
    EXPECT_EQ(objC().bytes().size(), 99u);
}

TEST_F(Librarian, CreateWritesMembersInGivenOrderAndListShowsThem)
{
    ToolResult r = quessel(dir, {"/c", "l.lib", "b.o", "a.o"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kBanner + kOk);
    EXPECT_EQ(dir.read("l.lib"), twoMembers());

    // "-T" is taken the same as "/t". In each line the quoted name is padded to 27 columns, for
    // example 'b.o' (5) and 22 blanks, then the size and the date follow.
    r = quessel(dir, {"-T", "l.lib"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kBanner +
                            "Member: 'b.o'                      Size: 100    Date: Thu Jan  1 00:00:00 1970 \n"
                            "Member: 'a.o'                      Size: 102    Date: Sun Sep  9 01:46:40 2001 \n" +
                            kOk);
}

TEST_F(Librarian, CreateWithoutMembersWritesOnlyTheMagicAndListsNothing)
{
    // With no object names, "/c" still writes a library.
    ToolResult r = quessel(dir, {"/c", "e.lib"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dir.read("e.lib"), kMagic);
    // Names after the library are ignored by "/t". A memberless library lists nothing, so the
    // output is only banner and summary.
    r = quessel(dir, {"/t", "e.lib", "ignored.o"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kBanner + kOk);
}

TEST_F(Librarian, QuietBeforeTheCommandRunsItSilently)
{
    // "-q" and "/Q" both silence the banner, the summary and the listing, while the command still
    // does its work.
    ToolResult r = quessel(dir, {"-q", "/c", "l.lib", "b.o", "a.o"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(dir.read("l.lib"), twoMembers());
    r = quessel(dir, {"/Q", "/t", "l.lib"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "");
}

TEST_F(Librarian, ListQuotesNamesWithinTwentyFiveColumnsAndNeverFormatsThem)
{
    // A name full of printf conversions: the exact listing line proves it is printed as text, not
    // used as a format.
    dir.write("a%s%n%d.o", objB().bytes());
    std::string longName = "a_rather_long_object_name.o"; // 27 characters, 29 quoted
    dir.write(longName, objA().bytes());
    ASSERT_EQ(quessel(dir, {"/c", "l.lib", "a%s%n%d.o", longName}).exitCode, 0);
    // Control characters of a name reach the console escaped: no escape sequence, no summary line.
    dir.write("l.lib", cat({dir.read("l.lib"), header("\x1b[2J\rErrors    : 0\n\x7f.o", "0", "81"), objN().bytes()}));
    // Each control byte is shown as \x and two lowercase hex digits. A quoted name wider than 27
    // columns is followed by just two blanks, as both long names show.
    ToolResult r = quessel(dir, {"/t", "l.lib"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kBanner +
                            "Member: 'a%s%n%d.o'                Size: 100    Date: Thu Jan  1 00:00:00 1970 \n"
                            "Member: 'a_rather_long_object_name.o'  Size: 102    Date: Sun Sep  9 01:46:40 2001 \n"
                            "Member: '\\x1b[2J\\x0dErrors    : 0\\x0a\\x7f.o'  Size: 81     Date: Thu Jan  1 00:00:00 1970 \n" +
                            kOk);
}

TEST_F(Librarian, CreateStopsAtAnUnreadableObjectAndKeepsTheOldLibrary)
{
    makeTwoMembers();
    // c.o is readable, yet nothing is written: missing.o fails before the library is saved, so the
    // old l.lib bytes survive.
    ToolResult r = quessel(dir, {"/c", "l.lib", "c.o", "missing.o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, kBanner + "Error - Could not open Coff file 'missing.o' for reading: No such file or directory.\n" + kOneError);
    EXPECT_EQ(dir.read("l.lib"), twoMembers());
}

TEST_F(Librarian, ForeignLayoutObjectIsNotStored)
{
    // f_opthdr (offset 16) of 0 marks the foreign layout: the reader counts
    // an error for the missing optional header. Without sections the rest
    // of the image reads alike in both layouts.
    Bytes img = CoffBuilder().symbol("zeta", 5, -1, C_EXT).bytes();
    // f_opthdr is a little-endian 16-bit field, so both of its bytes are cleared.
    img[16] = 0;
    img[17] = 0;
    dir.write("f.o", img);

    // a.o is fine, but one refused object keeps "/c" from writing n.lib at all.
    ToolResult r = quessel(dir, {"/c", "n.lib", "a.o", "f.o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Error - Coff file 'f.o' missing optional file header.\n"), std::string::npos) << r.output;
    EXPECT_FALSE(dir.exists("n.lib"));

    makeTwoMembers();
    // The same refusal under "/r" leaves the existing library untouched.
    r = quessel(dir, {"/r", "l.lib", "f.o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("Error - Coff file 'f.o' missing optional file header.\n"), std::string::npos) << r.output;
    EXPECT_EQ(dir.read("l.lib"), twoMembers());
}

TEST_F(Librarian, SymbolDefinedTwiceIsAnErrorUntilACommandTakesItOut)
{
    // a.o and a2.o both define "alpha". A library that holds both is listed
    // and extracted, and the command fails; "/d" that takes one out is
    // checked once it has, and succeeds.
    const std::string twice = "Error - Symbol 'alpha' has multiple external definitions.\n";
    // Hand-built so that both definitions of "alpha" are already stored. The header dates and
    // sizes match each image's time stamp and length.
    const Bytes both = cat({kMagic, header("a.o", "1000000000", "102"), objA().bytes(),
                            header("a2.o", "1234567890", "104"), objA2().bytes()});
    const Bytes first = cat({kMagic, header("a.o", "1000000000", "102"), objA().bytes()});
    // Each case rewrites l.lib and a2.o, runs one command, and compares the whole console text and
    // the library afterwards.
    const struct
    {
        const char *what;
        Bytes before; // l.lib
        std::vector<std::string> args;
        int exitCode;
        std::string output; // after the banner
        Bytes after;
    } cases[] = {
        {.what = "created", .before = twoMembers(), .args = {"/c", "l.lib", "a.o", "a2.o"}, .exitCode = 1,
         .output = twice + kOneError, .after = twoMembers()},
        {.what = "listed", .before = both, .args = {"/t", "l.lib"}, .exitCode = 1,
         .output = twice + "Member: 'a.o'                      Size: 102    Date: Sun Sep  9 01:46:40 2001 \n"
                           "Member: 'a2.o'                     Size: 104    Date: Fri Feb 13 23:31:30 2009 \n" +
                   kOneError,
         .after = both},
        {.what = "extracted", .before = both, .args = {"/x", "l.lib"}, .exitCode = 1,
         .output = twice + "Extracting member 'a.o'.\nExtracting member 'a2.o'.\n" + kOneError, .after = both},
        {.what = "mended", .before = both, .args = {"/d", "l.lib", "a2.o"}, .exitCode = 0, .output = kOk,
         .after = first},
        {.what = "kept", .before = both, .args = {"/r", "l.lib", "c.o"}, .exitCode = 1,
         .output = twice + kOneError, .after = both},
    };
    // The duplicate is judged on the library a command works with. "/t" and "/x" still print their
    // members after the error but exit 1. "/r" with an unrelated c.o keeps failing, and "/c" over
    // the old l.lib keeps it. Only "/d" of a2.o, which removes one definition, succeeds without
    // reporting it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("l.lib", c.before);
        // Rewritten each round, because the extracted case writes a2.o from the library.
        dir.write("a2.o", objA2().bytes());
        ToolResult r = quessel(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.output, kBanner + c.output);
        EXPECT_EQ(dir.read("l.lib"), c.after);
    }
}

TEST_F(Librarian, ReplaceAppendsNewAndReplacesExistingInPlace)
{
    makeTwoMembers();
    // c.o is new, so it is appended after the two existing members with its own header.
    ToolResult r = quessel(dir, {"/r", "l.lib", "c.o"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kBanner + kOk);
    Bytes three = cat({twoMembers(), header("c.o", "1000000000", "99"), objC().bytes()});
    EXPECT_EQ(dir.read("l.lib"), three);

    // The new a.o takes the old one's place, second of three.
    dir.write("a.o", objA2().bytes());
    // The replaced member's header takes the new date 1234567890 and size 104, while b.o and c.o
    // stay byte for byte as they were.
    r = quessel(dir, {"/r", "l.lib", "a.o"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(dir.read("l.lib"),
              cat({kMagic, header("b.o", "0", "100"), objB().bytes(), header("a.o", "1234567890", "104"),
                   objA2().bytes(), header("c.o", "1000000000", "99"), objC().bytes()}));
}

TEST_F(Librarian, ReplaceWithoutNamesRewritesUnchangedAndNeedsALibrary)
{
    makeTwoMembers();
    // Given no names, "/r" reads the library and writes back the same bytes.
    ToolResult r = quessel(dir, {"/r", "l.lib"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dir.read("l.lib"), twoMembers());

    // Unlike "/c", "/r" needs the library to exist, and it creates none when it does not.
    r = quessel(dir, {"/r", "none.lib", "a.o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, kBanner + "Error - Could not open library file 'none.lib' for reading: No such file or directory.\n" + kOneError);
    EXPECT_FALSE(dir.exists("none.lib"));
}

TEST_F(Librarian, ReplaceFailureSavesNoEarlierReplacement)
{
    makeTwoMembers();
    dir.write("a.o", objA2().bytes());
    // The a.o replacement is not kept once missing.o fails: the library on disk still holds the
    // old a.o.
    ToolResult r = quessel(dir, {"/r", "l.lib", "a.o", "missing.o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, kBanner + "Error - Could not open Coff file 'missing.o' for reading: No such file or directory.\n" + kOneError);
    EXPECT_EQ(dir.read("l.lib"), twoMembers());
}

TEST_F(Librarian, DeleteWithAMissingNameChangesNothing)
{
    makeTwoMembers();
    // a.o is a member yet is not deleted either, because every name must be a member before
    // anything changes.
    ToolResult r = quessel(dir, {"/d", "l.lib", "a.o", "x.o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, kBanner + "Error - 'x.o' is not a member of library 'l.lib'.\n" + kOneError);
    EXPECT_EQ(dir.read("l.lib"), twoMembers());
}

TEST_F(Librarian, DuplicateMembersAreKeptAndTheFirstIsFound)
{
    // Two members defining "beta" are refused.
    ToolResult r = quessel(dir, {"/c", "d.lib", "b.o", "b.o"});
    // b.o given twice defines "beta" twice, so no d.lib is written.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(dir.exists("d.lib"));

    Bytes n = objN().bytes();
    ASSERT_EQ(n.size(), 81u);
    dir.write("n.o", n);
    // The symbol-free n.o given twice is stored twice, in command-line order.
    r = quessel(dir, {"/c", "d.lib", "n.o", "a.o", "n.o"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(dir.read("d.lib"), cat({kMagic, header("n.o", "0", "81"), n, header("a.o", "1000000000", "102"),
                                      objA().bytes(), header("n.o", "0", "81"), n}));

    // "/r" replaces the first n.o only.
    dir.write("n.o", objC().bytes());
    // Only the first member named n.o takes the new image. Its header gets objC's date and size,
    // while the later n.o keeps "0" and "81".
    r = quessel(dir, {"/r", "d.lib", "n.o"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(dir.read("d.lib"), cat({kMagic, header("n.o", "1000000000", "99"), objC().bytes(),
                                      header("a.o", "1000000000", "102"), objA().bytes(), header("n.o", "0", "81"),
                                      n}));

    // "/d" deletes the first n.o; a name given twice needs two members.
    r = quessel(dir, {"/d", "d.lib", "n.o"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, kBanner + kOk);
    Bytes two = cat({kMagic, header("a.o", "1000000000", "102"), objA().bytes(), header("n.o", "0", "81"), n});
    EXPECT_EQ(dir.read("d.lib"), two);
    // Each "a.o" must match a member of its own. With one a.o left, the second name fails and
    // nothing is deleted.
    r = quessel(dir, {"/d", "d.lib", "a.o", "a.o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, kBanner + "Error - 'a.o' is not a member of library 'd.lib'.\n" + kOneError);
    EXPECT_EQ(dir.read("d.lib"), two);

    // Without names the library is rewritten unchanged; deleting all
    // members leaves the magic.
    r = quessel(dir, {"/d", "d.lib"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dir.read("d.lib"), two);
    // Deleting every member leaves only the magic, the same bytes "/c" writes with no objects.
    r = quessel(dir, {"/d", "d.lib", "n.o", "a.o"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dir.read("d.lib"), kMagic);
}

TEST_F(Librarian, LibraryEndingInsideAMemberIsReadButNeverWrittenBack)
{
    // twoMembers() cut inside a.o's header (at 488) or its image (at 740): "/t" and "/x" read
    // b.o with one warning; "/d" and "/r" fail and leave the library as it is.
    const std::string where = "' ends after 488 bytes, inside the header of its member 2, which starts at byte 388; ";
    // "/t" and "/x" treat a cut inside a header as a warning: they exit 0 and work with b.o alone.
    const std::string warned = "Warning - Library file 'l.lib" + where + "only the members before it are read.\n";
    // Commands that would rewrite the library count the same cut as an error and leave the file as
    // it is.
    const std::string refused = "Error - Library file 'l.lib" + where + "it is not written back.\n" + kOneError;
    // At 740 the cut falls 740 − 668 = 72 bytes into a.o's 102-byte image. The object reader fails
    // first, then the member, then the library, so three errors are counted.
    const std::string image = "Error - Coff file 'a.o' could not read string table length.\n"
                              "Error - Could not build member 'a.o' in library file 'l.lib'. \n"
                              "Error - Library file 'l.lib' ends after 740 bytes, inside its member 2 'a.o', whose "
                              "header starts at byte 388; it is not written back.\nErrors    : 3\nWarnings  : 0\n\n";
    const std::string oneWarning = "Errors    : 0\nWarnings  : 1\n\n";
    const struct
    {
        size_t size;
        std::vector<std::string> args;
        int exitCode;
        std::string output; // after the banner
    } cases[] = {
        {488, {"/t", "l.lib"}, 0,
         warned + "Member: 'b.o'                      Size: 100    Date: Thu Jan  1 00:00:00 1970 \n" + oneWarning},
        {488, {"/x", "l.lib"}, 0, warned + "Extracting member 'b.o'.\n" + oneWarning},
        {488, {"/d", "l.lib", "b.o"}, 1, refused},
        {488, {"/r", "l.lib", "c.o"}, 1, refused},
        {740, {"/d", "l.lib", "b.o"}, 1, image},
        {740, {"/r", "l.lib", "c.o"}, 1, image},
    };
    const Bytes whole = twoMembers();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " on " + std::to_string(c.size) + " bytes");
        // The first c.size bytes of the complete 770-byte library.
        const Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(c.size));
        dir.write("l.lib", cut);
        ::unlink(dir.file("b.o").c_str());
        ToolResult r = quessel(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.output, kBanner + c.output);
        EXPECT_EQ(dir.read("l.lib"), cut);
        EXPECT_EQ(dir.exists("b.o"), c.args[0] == "/x");
    }
}

TEST_F(Librarian, ExtractNamedMembersOnlyWhenAllExist)
{
    makeTwoMembers();
    // A second directory receives the extracted files, so the objects already in dir cannot pass
    // for extraction output.
    TempDir out;
    std::filesystem::copy_file(dir.file("l.lib"), out.file("l.lib"));
    ToolResult r = quessel(out, {"/x", "l.lib", "a.o"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kBanner + "Extracting member 'a.o'.\n" + kOk);
    // The extracted file is the member image alone, without its header.
    EXPECT_EQ(out.read("a.o"), objA().bytes());
    EXPECT_EQ(out.list(), std::vector<std::string>({"a.o", "l.lib"}));
    EXPECT_EQ(out.read("l.lib"), twoMembers());

    // Every name is checked before anything is written.
    r = quessel(out, {"/x", "l.lib", "b.o", "x.o", "y.o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, kBanner + "Error - 'x.o' is not a member of library 'l.lib'.\n" +
                            "Error - 'y.o' is not a member of library 'l.lib'.\n" + "Errors    : 2\nWarnings  : 0\n\n");
    EXPECT_EQ(out.list(), std::vector<std::string>({"a.o", "l.lib"}));
}

TEST_F(Librarian, ExtractAllWritesEveryMemberUnderItsName)
{
    // A member made from a path keeps it, and "/x" writes it there.
    std::filesystem::create_directory(dir.file("sub"));
    // The member is named by the path given on the command line, "sub/c.o", not by the bare file
    // name.
    dir.write("sub/c.o", objC().bytes());
    ASSERT_EQ(quessel(dir, {"/c", "l.lib", "b.o", "sub/c.o"}).exitCode, 0);

    TempDir out;
    std::filesystem::copy_file(dir.file("l.lib"), out.file("l.lib"));
    // sub exists beforehand in the output directory, so the extracted member has a directory to
    // land in.
    std::filesystem::create_directory(out.file("sub"));
    ToolResult r = quessel(out, {"/x", "l.lib"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kBanner + "Extracting member 'b.o'.\nExtracting member 'sub/c.o'.\n" + kOk);
    EXPECT_EQ(out.read("b.o"), objB().bytes());
    EXPECT_EQ(out.read("sub/c.o"), objC().bytes());
    EXPECT_EQ(out.list(), std::vector<std::string>({"b.o", "l.lib", "sub"}));

    // The bare file name does not name the member made from sub/c.o.
    for (const char *cmd : {"/d", "/x"}) {
        // Neither "/d" nor "/x" matches "c.o" to the member "sub/c.o".
        r = quessel(out, {cmd, "l.lib", "c.o"});
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_EQ(r.output, kBanner + "Error - 'c.o' is not a member of library 'l.lib'.\n" + kOneError) << cmd;
    }
    out.write("c.o", objA2().bytes());
    // With no member named exactly "c.o", "/r" appends a new member instead of replacing sub/c.o.
    r = quessel(out, {"/r", "l.lib", "c.o"});
    EXPECT_EQ(r.exitCode, 0);
    r = quessel(out, {"/t", "l.lib"});
    EXPECT_EQ(r.output, kBanner +
                            "Member: 'b.o'                      Size: 100    Date: Thu Jan  1 00:00:00 1970 \n"
                            "Member: 'sub/c.o'                  Size: 99     Date: Sun Sep  9 01:46:40 2001 \n"
                            "Member: 'c.o'                      Size: 104    Date: Fri Feb 13 23:31:30 2009 \n" +
                            kOk);
}

TEST_F(Librarian, ExtractAllRefusesNamesThatLeaveTheDirectory)
{
    // A library made elsewhere, with hand-written headers: a name with a
    // ".." component, an absolute name, one with a drive letter and one
    // that is no object file name, each beside a harmless member.
    Bytes c = objN().bytes();
    // Backslashes in these hand-written names show as forward slashes in the errors. Every member
    // shares objN's image, so no symbols clash.
    Bytes lib = cat({kMagic, header("ok.o", "0", "81"), c, header("..\\up.o", "0", "81"), c,
                     header("\\abs.o", "0", "81"), c, header("c:drive.o", "0", "81"), c, header("notes.txt", "0", "81"),
                     c, header("in\\..\\..\\deep.o", "0", "81"), c, header("bell\a.o", "0", "81"), c});
    TempDir top;
    std::filesystem::create_directory(top.file("work"));
    top.write("work/bad.lib", lib);
    // The program runs in work/, one level below top, so a name climbing with ".." would land in
    // top.
    ToolResult r = runTool(QUESSEL_EXE, {"/x", "bad.lib"}, top.file("work"));
    EXPECT_EQ(r.exitCode, 1);
    const std::string bell = "Error - Member 'bell\\x07.o' of library 'bad.lib' is not extracted: its name is not a relative object file name.\n";
    // One error for each refused name, in member order. ok.o draws none, yet it is not written
    // either, as the check of work/ shows.
    EXPECT_EQ(r.output,
              kBanner +
                  "Error - Member '../up.o' of library 'bad.lib' is not extracted: its name is not a relative object file name.\n"
                  "Error - Member '/abs.o' of library 'bad.lib' is not extracted: its name is not a relative object file name.\n"
                  "Error - Member 'c:drive.o' of library 'bad.lib' is not extracted: its name is not a relative object file name.\n"
                  "Error - Member 'notes.txt' of library 'bad.lib' is not extracted: its name is not a relative object file name.\n"
                  "Error - Member 'in/../../deep.o' of library 'bad.lib' is not extracted: its name is not a relative object file name.\n"
                  + bell + "Errors    : 6\nWarnings  : 0\n\n");
    // Nothing appeared in top beside work.
    EXPECT_EQ(top.list(), std::vector<std::string>({"work"}));
    // The absolute name would have reached the filesystem root.
    EXPECT_EQ(std::filesystem::exists("/abs.o"), false);
    // work still holds only bad.lib. Extraction stops when any name is refused, so even the
    // harmless ok.o is not written.
    EXPECT_EQ(std::vector<std::string>({"bad.lib"}), [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(top.file("work")))
            names.push_back(e.path().filename().string());
        return names;
    }());

    // Named on the command line, a member is written where its name says, unless it holds a control character.
    r = runTool(QUESSEL_EXE, {"/x", "bad.lib", "../up.o"}, top.file("work"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(top.read("up.o"), c);
    // The control character still gets the name refused, even when it is named on the command
    // line.
    r = runTool(QUESSEL_EXE, {"/x", "bad.lib", "bell\a.o"}, top.file("work"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, kBanner + bell + kOneError);
    EXPECT_FALSE(top.exists("work/bell\a.o"));
}

TEST_F(Librarian, ExtractRefusesNamesThatLeaveTheDirectoryThroughLinks)
{
    // In work/: sub links to ../outside, d/sub to it too, and b.o to a file
    // there that does not exist yet. No refused name is written, and
    // neither is any other: the names are all checked first.
    Bytes n = objN().bytes();
    TempDir top;
    const std::string work = top.file("work");
    std::filesystem::create_directories(work + "/d");
    std::filesystem::create_directory(top.file("outside"));
    // Relative link from work/sub to top/outside.
    std::filesystem::create_directory_symlink("../outside", work + "/sub");
    // Absolute link to the same directory, so both kinds of link target are met on a member's
    // path.
    std::filesystem::create_directory_symlink(top.file("outside"), work + "/d/sub");
    // A dangling link: writing through it would create outside/b.o.
    std::filesystem::create_symlink("../outside/b.o", work + "/b.o");
    top.write("work/l.lib", cat({kMagic, header("ok.o", "0", "81"), n, header("sub\\a.o", "0", "81"), n,
                                 header("b.o", "0", "81"), n, header("d\\sub\\c.o", "0", "81"), n}));
    // error() replaces the '%' with the member's name.
    const std::string refused = "Error - Member '%' of library 'l.lib' is not extracted: ";
    auto error = [&](const std::string &member, const std::string &why) {
        std::string text = refused;
        return text.replace(text.find('%'), 1, member) + why + ".\n";
    };
    const std::string subLink = error("sub/a.o", "its directory 'sub' is a symbolic link");
    const std::string fileLink = error("b.o", "its file is a symbolic link");
    const std::string deepLink = error("d/sub/c.o", "its directory 'd/sub' is a symbolic link");
    const struct
    {
        std::vector<std::string> args;
        std::string errors;
        int count;
    } cases[] = {
        {{"/x", "l.lib"}, subLink + fileLink + deepLink, 3},
        {{"/x", "l.lib", "sub/a.o"}, subLink, 1},
        {{"/x", "l.lib", "ok.o", "b.o"}, fileLink, 1},
        {{"/x", "l.lib", "d/sub/c.o", "ok.o"}, deepLink, 1},
    };
    // In every case, outside stays empty and ok.o stays unwritten, even when ok.o is named beside
    // a refused member. The error count equals the number of refused names.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        ToolResult r = runTool(QUESSEL_EXE, c.args, work);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, kBanner + c.errors + "Errors    : " + std::to_string(c.count) + "\nWarnings  : 0\n\n");
        EXPECT_TRUE(std::filesystem::is_empty(top.file("outside")));
        EXPECT_FALSE(std::filesystem::exists(work + "/ok.o"));
    }

    // A link that is not on the member's path is no reason to refuse it.
    ToolResult r = runTool(QUESSEL_EXE, {"/x", "l.lib", "ok.o"}, work);
    // Links elsewhere in work/ do not stop ok.o, whose own path holds none.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(top.read("work/ok.o"), n);
}

TEST_F(Librarian, ExtractWalksEachNameAgainAsItWrites)
{
    // After the check, sub is swapped for a link to outside/ (met as a link and refused), or a
    // link is planted at sub/a.o (replaced by the member, never followed); ok.o stays.
    const Bytes n = objN().bytes();
    // Saved so the working directory can be restored after the in-process run.
    const std::string cwd = std::filesystem::current_path();
    // "sub" swaps the directory between the check and the write; "sub/a.o" plants a link where the
    // member's file will go.
    for (const std::string swapped : {"sub", "sub/a.o"}) {
        SCOPED_TRACE(swapped);
        const bool dirSwapped = swapped == "sub";
        TempDir top;
        const std::string work = top.file("work");
        std::filesystem::create_directories(work + "/sub");
        std::filesystem::create_directory(top.file("outside"));
        top.write("work/l.lib", cat({kMagic, header("ok.o", "0", "81"), n, header("sub\\a.o", "0", "81"), n}));
        // The archiver runs inside this process, so the file-call seam can act between its check
        // and its write.
        Archiver archiver;
        std::string msg;
        // Extract with no names means every member.
        ASSERT_TRUE(archiver.setCommand(uint8_t(ArCommand::cmdExtract), "l.lib", {}, msg));
        auto swap = [&] {
            std::filesystem::remove(work + "/" + swapped);
            std::filesystem::create_symlink(dirSwapped ? "../outside" : "../../outside/a.o", work + "/" + swapped);
        };
        int opensOfSub = 0; // the check opens sub once, the write again
        FileCalls calls;
        // The second open of "sub" is the write walking the path, so the real directory becomes a
        // link just before it is entered.
        calls.openAt = [&](int dir, const char *name, int flags, mode_t mode) {
            if (dirSwapped && std::string(name) == "sub" && ++opensOfSub == 2)
                swap();
            return systemCalls().openAt(dir, name, flags, mode);
        };
        // The member reaches its name through a rename into its directory, so the link planted
        // just before is what the rename replaces.
        calls.renameAt = [&](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
            if (!dirSwapped && std::string(to) == "a.o")
                swap();
            return systemCalls().renameAt(fromDir, from, toDir, to, flags);
        };
        // The replacement calls stay in force until the end of this loop round.
        ScopedFileCalls seam(calls);
        // The archiver resolves member names against the working directory.
        std::filesystem::current_path(work);
        ReportCapture capture;
        // The refusal makes run() return false; the planted-link case succeeds.
        EXPECT_EQ(archiver.run(), !dirSwapped);
        std::filesystem::current_path(cwd);
        // Both members are announced before their writes, and only the swapped directory adds an
        // error. The captured text holds no banner or summary.
        EXPECT_EQ(capture.text(), "Extracting member 'ok.o'.\nExtracting member 'sub/a.o'.\n" +
                                      std::string(dirSwapped ? "Error - Member 'sub/a.o' of library 'l.lib' is not "
                                                               "extracted: its directory 'sub' is a symbolic link.\n"
                                                             : ""));
        // Neither case writes through a link into outside.
        EXPECT_TRUE(std::filesystem::is_empty(top.file("outside")));
        EXPECT_EQ(top.read("work/ok.o"), n);
        // With sub now a link to the empty outside, no sub/a.o is expected. Otherwise the link has
        // been replaced by the member's own file.
        EXPECT_EQ(top.read("work/sub/a.o"), dirSwapped ? Bytes() : n);
    }
}

TEST_F(Librarian, ExtractMakesFilesOfTheUsersOwn)
{
    // In a directory that the library's sender owns, the sender's FIFO at a member's name is
    // refused and the sender's file replaced by the user's own; the user's own file keeps its mode.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory and files to another user";
    // Owner of the work directory in every case, and of a.o in the first two.
    const uid_t sender = 65533;
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // a.o's owner and mode, and the extracted file's mode: 0 for the FIFO, left as it is.
    const std::tuple<uid_t, mode_t, mode_t> cases[] = {{sender, 0666, 0}, {sender, 0606, 0666 & ~mask}, {0, 0604, 0604}};
    for (const auto &[owner, mode, expectedMode] : cases) {
        SCOPED_TRACE(testing::Message() << "owner " << owner << ", mode " << std::oct << mode);
        TempDir top;
        const std::string work = top.file("work"), member = top.file("work/a.o");
        std::filesystem::create_directory(work);
        top.write("work/l.lib", cat({kMagic, header("a.o", "0", "81"), objN().bytes()}));
        if (expectedMode == 0)
            ASSERT_EQ(::mkfifo(member.c_str(), 0), 0);
        else
            top.write("work/a.o", std::string("planted"));
        ASSERT_EQ(::chmod(member.c_str(), mode), 0);
        // lchown changes the FIFO or file at a.o itself.
        ASSERT_EQ(::lchown(member.c_str(), owner, owner), 0);
        ASSERT_EQ(::chown(work.c_str(), sender, sender), 0);
        ToolResult r = runTool(QUESSEL_EXE, {"/x", "l.lib"}, work);
        struct stat st;
        // lstat reports the entry at a.o itself, FIFO or file, after the run.
        ASSERT_EQ(::lstat(member.c_str(), &st), 0);
        EXPECT_EQ(r.exitCode, expectedMode == 0 ? 1 : 0) << r.output;
        if (expectedMode == 0) {
            EXPECT_EQ(r.output, kBanner + "Extracting member 'a.o'.\nError - Could not open Coff file 'a.o' for "
                                          "writing: Permission denied.\n" + kOneError);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            continue;
        }
        EXPECT_EQ(top.read("work/a.o"), objN().bytes());
        // The new file belongs to the user running the tool, root here, not to the sender.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, expectedMode);
    }
}

TEST_F(Librarian, WrittenLibraryReadsBackWithItsMembersAndIndex)
{
    ASSERT_EQ(quessel(dir, {"/c", "l.lib", "b.o", "a.o", "c.o"}).exitCode, 0);
    // Reads the written library in this process to check its structure, not only its bytes.
    std::unique_ptr<Archive> ar = Archive::make(dir.file("l.lib"));
    ASSERT_TRUE(ar);
    ASSERT_EQ(ar->cMembers.size(), 3u);
    const Bytes images[] = {objB().bytes(), objA().bytes(), objC().bytes()};
    const char *names[] = {"b.o", "a.o", "c.o"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ar->cMembers[i]->name(), names[i]);
        std::ostringstream img;
        // Each member writes back exactly the object image it was built from.
        ASSERT_TRUE(ar->cMembers[i]->write(img, 0));
        std::string s = img.str();
        EXPECT_EQ(Bytes(s.begin(), s.end()), images[i]) << names[i];
    }
    ASSERT_EQ(ar->cSymbols.size(), 3u);
    // cSymbols maps each external symbol to the member that defines it. b.o, a.o and c.o sit at 0,
    // 1 and 2, in command-line order.
    EXPECT_EQ(ar->cSymbols.at("alpha"), ar->cMembers[1].get());
    EXPECT_EQ(ar->cSymbols.at("beta"), ar->cMembers[0].get());
    EXPECT_EQ(ar->cSymbols.at("gamma"), ar->cMembers[2].get());
}
