// The manual pages: each man/*.scd is built into a page that man reads without a warning and
// whose NAME line the whatis database takes; and the door's page and its --help name every
// setting the door reads from its environment.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "install/programs.h"

namespace {

namespace fs = std::filesystem;
using tqinstall::ReadAll;
using tqinstall::Shell;

TEST(ManPages, EachPageIsBuiltAndReadsWithoutWarnings) {
    if (!tqinstall::HaveProgram("man") || !tqinstall::HaveProgram("lexgrog")) {
        GTEST_SKIP() << "man and lexgrog are not installed (scripts/setup.sh installs man-db)";
    }
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(TQ_SOURCE_DIR "/man")) {
        if (entry.path().extension() != ".scd") continue;
        ++pages;
        const std::string name = entry.path().stem().string();  // tinselqz.1
        const fs::path page = fs::path(TQ_BINARY_DIR) / "man" / name;
        ASSERT_TRUE(fs::exists(page)) << page << " was not built (is scdoc installed?)";
        // groff's own warnings, at the width of a terminal and of a narrow one.
        for (const char* width : {"80", "60"}) {
            const auto o = Shell(std::string("MANWIDTH=") + width +
                                 " LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l '" + page.string() +
                                 "' >/dev/null");
            EXPECT_EQ(o.code, 0) << name;
            EXPECT_EQ(o.err, "") << name << " at " << width << " columns";
        }
        const std::string program = name.substr(0, name.rfind('.'));
        const auto whatis = Shell("lexgrog '" + page.string() + "'");
        EXPECT_EQ(whatis.code, 0) << whatis.out << whatis.err;
        EXPECT_NE(whatis.out.find(": \"" + program + " - "), std::string::npos) << whatis.out;
    }
    EXPECT_GE(pages, 2) << "the door's and the bank tool's pages at least";
}

// A setting the door reads is looked up by a literal "TINSELQZ_..." name (a prefix for the
// numbered and lettered ones); the door's page must describe each, and its --help name it.
TEST(ManPages, TheDoorsPageAndHelpNameEverySettingTheDoorReads) {
    const std::string page = ReadAll(TQ_SOURCE_DIR "/man/tinselqz.1.scd");
    ASSERT_FALSE(page.empty());
    const std::string help = Shell(TQ_BINARY_DIR "/tinselqz --help").out;
    ASSERT_FALSE(help.empty());
    const std::regex literal("\"(TINSELQZ_[A-Z0-9_]*)");
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(TQ_SOURCE_DIR "/src")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string text = ReadAll(entry.path());
        for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m)
            names.insert((*m)[1]);
    }
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        EXPECT_NE(page.find("*" + name), std::string::npos)
            << name << " is read by the door but man/tinselqz.1.scd does not describe it";
        EXPECT_NE(help.find(name), std::string::npos)
            << name << " is read by the door but tinselqz --help does not name it";
    }
}

}  // namespace
