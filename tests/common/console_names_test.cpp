// Names with control characters on the converters' and the librarian's
// consoles: a section, a source or a symbol that holds ESC, CR or LF is
// shown with each of them escaped, so that it can neither drive the terminal
// nor start a line of its own.

#include "coffbuilder.h"
#include "tooltest.h"

#include <gtest/gtest.h>

TEST(ConsoleNames, ControlCharactersOfNamesAreShownEscaped)
{
    const std::string name = "\x1b]0;T\x07\x1b[2J\rX\nError - forged", shown = "\\x1b]0;T\\x07\\x1b[2J\\x0dX\\x0aError - forged";
    CoffBuilder exe = CoffBuilder().processor(ProcessorCode(0x0E)).flags(F_EXEC);
    const std::vector<uint8_t> far = CoffBuilder(exe).section(name, SCN_CODE, {1, 2}, 0x80000000).bytes(), // 2^32
        source = CoffBuilder(exe).section(".c", SCN_CODE, {0, 0}).file(name).bytes(),
        defines = CoffBuilder(exe).section(".c", SCN_CODE, {0, 0}).symbol(name, 0, ".c", C_EXT).bytes();
    const struct
    {
        const char *exe;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {SKELLAN_EXE, {"far.o"}, "Error - Section '" + shown + "' of Coff file 'far.o' lies beyond byte address 0xffffffff"},
        {DORVANE_EXE, {"far.o"}, "Error - Section '" + shown + "' of Coff file 'far.o' lies beyond the addresses"},
        {DORVANE_EXE, {"source.o"}, "Warning - Could not open source file '" + shown + "': No such file or directory.\nThis file will not"},
        {QUESSEL_EXE, {"/c", "l.lib", "defines.o", "defines.o"}, "Error - Symbol '" + shown + "' has multiple"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        dir.write("far.o", far);
        dir.write("source.o", source);
        dir.write("defines.o", defines);
        ToolResult r = runTool(c.exe, c.args, dir.path());
        EXPECT_NE(r.output.find("\n" + c.line), std::string::npos) << r.output;
        EXPECT_FALSE(hasRawControlCharacter(r.output)) << r.output;
    }
}
