// A normal run under valgrind's memcheck: no invalid access and no definite
// leak may come from the game's own code. The GL driver and the libraries
// report plenty of their own: an access counts when any frame of its stack is
// in our sources, a leak when its memory was allocated by our code itself.
#include <gtest/gtest.h>

#include <regex>

#include "game_run.h"
#include "paths.h"

namespace
{
struct MemcheckError
{
    std::string kind;
    std::string text;
};

bool IsOwnFrame(const std::string &frame)
{
    return frame.find(std::string("<dir>") + testpaths::sourceDir) != std::string::npos;
}

// The first frame below valgrind's own allocator replacements and the C++
// library's (std::make_unique and the containers, in its headers or in
// libstdc++): the code that asked for the memory.
std::string Allocator(const std::string &stack)
{
    static const std::regex frameBlock("<frame>([\\s\\S]*?)</frame>");
    for (std::sregex_iterator it(stack.begin(), stack.end(), frameBlock), end; it != end; ++it)
    {
        std::string frame = (*it)[1];
        const bool library = frame.find("vgpreload") != std::string::npos ||
                             frame.find("<dir>/usr/include/c++/") != std::string::npos ||
                             frame.find("libstdc++") != std::string::npos;
        if (!library)
            return frame;
    }
    return "";
}

std::vector<MemcheckError> OwnErrors(const std::string &xml)
{
    static const std::regex errorBlock("<error>([\\s\\S]*?)</error>");
    static const std::regex kindTag("<kind>([^<]*)</kind>");
    std::vector<MemcheckError> found;
    for (std::sregex_iterator it(xml.begin(), xml.end(), errorBlock), end; it != end; ++it)
    {
        const std::string block = (*it)[1];
        std::smatch kind;
        if (!std::regex_search(block, kind, kindTag))
            continue;
        const bool leak = kind[1].str().rfind("Leak_", 0) == 0;
        if (leak ? IsOwnFrame(Allocator(block)) : IsOwnFrame(block))
            found.push_back({kind[1], block});
    }
    return found;
}

TEST(MemcheckTest, NormalRunHasNoInvalidAccessOrDefiniteLeakInOwnCode)
{
    // The game's own frames are told by their source folder: a program
    // whose debug information does not name it would pass whatever it did.
    Process lines("/usr/bin/readelf", {{"--debug-dump=line", testpaths::program}, ".", {}});
    ASSERT_EQ(lines.Wait(60.0), 0) << "readelf cannot read " << testpaths::program;
    ASSERT_NE(lines.Output().find(testpaths::sourceDir), std::string::npos)
        << testpaths::program << "'s debug information does not name " << testpaths::sourceDir;

    const TempDir work, report;
    CopyBuiltArchive(work.Path());
    GameLaunch launch{work.Path()};
    launch.wrapper = {"/usr/bin/valgrind",          "--tool=memcheck", "--leak-check=full",
                      "--show-leak-kinds=definite", "--xml=yes",       "--xml-file=" + (report / "memcheck.xml")};
    launch.runSeconds = 1.0;
    // Under valgrind, Mesa's software renderer compiling its shaders with LLVM
    // (on a new machine, or one whose shader cache lacks them) takes two
    // minutes or more of a core: the hang guard waits long enough for that,
    // within the suite's ten minutes for the test.
    launch.timeoutSeconds = 280.0;
    const GameRun run = RunAndClose(launch);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.output, normalRunOutput);

    const std::string xml = ReadFile(report / "memcheck.xml");
    ASSERT_NE(xml.find("</valgrindoutput>"), std::string::npos) << "no complete report";
    for (const MemcheckError &error : OwnErrors(xml))
        ADD_FAILURE() << error.kind << "\n" << error.text;
}

} // namespace
