// A BBS hands the door its caller as an inherited socket (fd:N); the caller's screen, rendered by
// a terminal emulator library from the bytes the door sent, shows the credit box in CP437 and the
// game in its colours.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "e2e/door_process.h"
#include "platform/term/cp437.h"

#ifdef TQ_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

#ifdef TQ_HAVE_VTERM
// The caller's terminal: an ANSI terminal with the PC's character set, tall enough that nothing
// scrolls away (the library speaks UTF-8: the upper half of CP437 goes in as its glyphs).
class CallerScreen {
  public:
    static constexpr int kRows = 80;
    static constexpr int kColumns = 80;
    CallerScreen() : vt_(vterm_new(kRows, kColumns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~CallerScreen() { vterm_free(vt_); }
    void Feed(const std::string& bytes) {
        std::string utf8;
        for (char c : bytes) {
            const auto b = static_cast<uint8_t>(c);
            if (b < 0x80) {
                utf8.push_back(c);
            } else {
                utf8 += pc::term::Cp437ToUtf8(b);
            }
        }
        vterm_input_write(vt_, utf8.data(), utf8.size());
    }
    VTermScreenCell Cell(int row, int column) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        return cell;
    }
    std::string Row(int row) const {
        std::string text;
        for (int c = 0; c < kColumns; ++c) {
            const uint32_t ch = Cell(row, c).chars[0];
            text.push_back(ch == 0 ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '#');
        }
        return text;
    }
    // The first row holding the text, or -1.
    int Find(const std::string& text) const {
        for (int r = 0; r < kRows; ++r) {
            if (Row(r).find(text) != std::string::npos) return r;
        }
        return -1;
    }
    int Foreground(int row, int column) const {
        VTermColor fg = Cell(row, column).fg;
        return VTERM_COLOR_IS_INDEXED(&fg) ? fg.indexed.idx : -1;
    }
    bool Bold(int row, int column) const { return Cell(row, column).attrs.bold != 0; }

  private:
    VTerm* vt_;
    VTermScreen* screen_;
};
#endif

TEST(BbsHandsOverASocket, TheCallersScreenShowsTheCreditBoxInColour) {
#ifndef TQ_HAVE_VTERM
    GTEST_SKIP() << "libvterm is not installed (scripts/setup.sh installs libvterm-dev)";
#else
    e2e::DoorFolder folder("screen");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    constexpr int kDoorFd = 5;
    e2e::DoorProcess door(
        folder.Path(),
        {{{"TINSELQZ_COM1", "fd:" + std::to_string(kDoorFd)}}, {}, pair[1], kDoorFd});
    // pair[1] stays open here, as the BBS keeps its own descriptor of the call.
    e2e::Caller caller(pair[0]);
    ASSERT_TRUE(caller.WaitFor(e2e::kAnsiQuestion)) << door.Stderr();
    CallerScreen screen;
    screen.Feed(caller.Seen());

    const int title = screen.Find("Tinselquiz  For VELTRANE Doors");
    ASSERT_GE(title, 1) << screen.Row(0);
    const int left = static_cast<int>(screen.Row(title).find('#'));
    ASSERT_GE(left, 0);
    EXPECT_EQ(screen.Cell(title, left).chars[0], 0x2551u) << "CP437 0xBA, the double vertical";
    int top = title;
    while (top > 0 && screen.Cell(top - 1, left).chars[0] == 0x2551) --top;
    ASSERT_GE(top, 1);
    EXPECT_EQ(screen.Cell(top - 1, left).chars[0], 0x2554u) << "0xC9, the top left corner";
    EXPECT_EQ(screen.Cell(top - 1, left + 1).chars[0], 0x2550u) << "0xCD, the top edge";
    EXPECT_EQ(screen.Foreground(title, left), 3) << "the box in yellow";
    EXPECT_TRUE(screen.Bold(title, left));

    ASSERT_TRUE(caller.Answer(e2e::kAnsiQuestion, "y")) << caller.Seen();
    ASSERT_TRUE(caller.WaitFor(e2e::kAnsiPrompt)) << caller.Seen();
    CallerScreen game;
    game.Feed(caller.Seen());
    const int question = game.Find("QUESTION:");
    ASSERT_GE(question, 0);
    EXPECT_EQ(game.Foreground(question, 0), 6) << "QUESTION: in cyan";
    const int answers = game.Find("<1> ");
    ASSERT_GT(answers, question);
    EXPECT_EQ(game.Foreground(answers, static_cast<int>(game.Row(answers).find("<1>"))), 5)
        << "the answers in magenta";
    const int prompt = game.Find("Enter Answer");
    ASSERT_GT(prompt, answers);
    EXPECT_EQ(game.Foreground(prompt, 0), 3) << "the prompt in yellow";

    ASSERT_TRUE(caller.Answer(e2e::kAnsiPrompt, "q")) << caller.Seen();
    ASSERT_TRUE(caller.WaitFor("Thank you for playing Tinselquiz!")) << caller.Seen();
    EXPECT_EQ(door.Wait(5.0), 0);
    // The BBS keeps the call: the door's ending does not close the caller's line for it.
    EXPECT_FALSE(caller.WaitForEnd(0.3)) << "the socket was shut down at a normal end";
    close(pair[1]);
#endif
}

}  // namespace
