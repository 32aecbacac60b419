// The sysop's terminal: the 80x25 screen model drawn with ncurses, and the terminal's bytes read
// from standard input and decoded into PC keys by our own decoder (ncurses never reads input, so
// Esc and escape sequences are handled in one place, on the machine's clock).
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/hostconsole.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/term/cp437.h"
#include "platform/term/keydecode.h"
#include "platform/term/screentext.h"
#include "platform/term/termprobe.h"

namespace pc {
namespace {

constexpr uint64_t kRefreshUs = 15'000;  // at most one refresh this often while the model changes

// What the emergency restore needs, kept where a signal handler may read it without locks or
// allocation: the terminal modes as found and the bytes that leave full-screen mode.
struct EmergencyState {
    struct termios inputModes {};
    struct termios outputModes {};
    bool haveInput = false;
    bool haveOutput = false;
    char exitBytes[256] = {};
    size_t exitLength = 0;
    bool utf8 = true;              // the glyphs of the printed last picture
    bool alternateScreen = false;  // the picture goes away at exit, so it is printed again
};
EmergencyState gEmergency;
volatile sig_atomic_t gTerminalActive = 0;
volatile sig_atomic_t gResizePending = 0;
volatile sig_atomic_t gStopPending = 0;      // SIGTSTP: give the terminal back, then stop
volatile sig_atomic_t gContinuePending = 0;  // SIGCONT: the door's modes again, a full redraw

// The terminal's modes as they were found (tcsetattr alone, so a signal handler may call it).
void PutBackTerminalModes() {
    if (gEmergency.haveOutput) tcsetattr(STDOUT_FILENO, TCSANOW, &gEmergency.outputModes);
    if (gEmergency.haveInput) tcsetattr(STDIN_FILENO, TCSANOW, &gEmergency.inputModes);
}

void EmergencyRestore() {
    if (!gTerminalActive) return;
    gTerminalActive = 0;
    term::WriteAll(STDOUT_FILENO, gEmergency.exitBytes, gEmergency.exitLength);
    PutBackTerminalModes();
    if (gEmergency.alternateScreen)
        term::WriteScreenText(STDOUT_FILENO, TheScreen(), gEmergency.utf8, "\r\n");
}

void OnWindowChange(int) { gResizePending = 1; }
void OnStop(int) { gStopPending = 1; }
void OnContinue(int) { gContinuePending = 1; }

// A terminfo string capability, or nullptr when the terminal has none.
const char* Capability(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1) || *s == '\0') return nullptr;
    return s;
}

// A terminfo string without its padding marks ("$<5>"), appended to the emergency bytes.
void AppendExitString(const char* capability) {
    const char* s = Capability(capability);
    if (s == nullptr) return;
    auto& e = gEmergency;
    for (; *s != '\0'; ++s) {
        if (s[0] == '$' && s[1] == '<') {
            const char* close = std::strchr(s, '>');
            if (close != nullptr) {
                s = close;
                continue;
            }
        }
        if (e.exitLength + 1 >= sizeof e.exitBytes) return;
        e.exitBytes[e.exitLength++] = *s;
    }
}

// PC colour numbers (blue 1, green 2, cyan 3, red 4 ...) as curses colour numbers.
constexpr std::array<short, 8> kCursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                COLOR_YELLOW, COLOR_WHITE};

enum class ColourMode { Mono, Eight, Sixteen };

class TerminalConsole final : public HostConsole {
  public:
    TerminalConsole() = default;
    ~TerminalConsole() override { Restore(); }
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    bool Open(std::string& whyNot);
    void Restore() override;
    bool Colour() const override { return colours_ != ColourMode::Mono; }
    void Flush() override {
        if (open_ && Dirty()) Render(NowUs());
    }
    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;
    void AddPollFds(std::vector<pollfd>& fds) const override;

  private:
    // The steps of Open, in order.
    bool SaveTerminalModes(std::string& whyNot);
    void UseLocale();
    bool StartCurses(std::string& whyNot);
    void SetRawModes();
    void SetUpColours();
    void ArmEmergencyRestore();
    void DrawFirstPicture();

    bool Dirty() const {
        const Screen& s = TheScreen();
        return s.version != renderedVersion_ || s.bell || forceRedraw_;
    }
    void ReadInput(uint64_t nowUs);
    void Deliver(const std::vector<term::PcKey>& keys);
    void Resize();
    void Stop();
    void Continue();
    void Render(uint64_t nowUs);
    void Draw(int row, int column, const Cell& cell);
    attr_t Attributes(uint8_t pcAttr, short& pair) const;

    SCREEN* screen_ = nullptr;
    bool open_ = false;
    bool inputClosed_ = false;
    ColourMode colours_ = ColourMode::Mono;
    term::KeyDecoder decoder_;
    uint64_t renderedVersion_ = UINT64_MAX;
    uint64_t lastRenderUs_ = 0;
    bool rendered_ = false;
    bool forceRedraw_ = true;
    int cursorShown_ = -1;
    bool utf8_ = true;
    // What the curses window holds, so that a refresh touches only the cells that changed.
    std::array<std::array<Cell, kScreenColumns>, kScreenRows> drawn_{};
    int drawnFirstRow_ = -1;  // the model row at the window's top; -1: nothing drawn yet
    struct termios rawInput_ {};
    std::string oldLocale_;
    struct sigaction oldWinch_ {};
    struct sigaction oldStop_ {};
    struct sigaction oldContinue_ {};
};

bool TerminalConsole::Open(std::string& whyNot) {
    if (!SaveTerminalModes(whyNot)) return false;
    UseLocale();
    if (!StartCurses(whyNot)) return false;
    SetRawModes();
    SetUpColours();
    ArmEmergencyRestore();
    DrawFirstPicture();
    return true;
}

// The terminal as found, for the restore: false, with the reason, when there is none to use.
bool TerminalConsole::SaveTerminalModes(std::string& whyNot) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        whyNot = "standard input and output are not a terminal, so the sysop's screen is not shown";
        return false;
    }
    whyNot = term::TerminalUnusable();
    if (!whyNot.empty()) return false;

    gEmergency = EmergencyState{};
    gEmergency.haveInput = tcgetattr(STDIN_FILENO, &gEmergency.inputModes) == 0;
    gEmergency.haveOutput = tcgetattr(STDOUT_FILENO, &gEmergency.outputModes) == 0;
    if (!gEmergency.haveInput) {
        whyNot = "the terminal's modes cannot be read, so the sysop's screen is not shown";
        return false;
    }
    return true;
}

// The locale's character set decides the glyphs: Unicode for UTF-8, else line drawing and ASCII
// (a terminal set up for another character set would garble UTF-8).
void TerminalConsole::UseLocale() {
    if (const char* current = setlocale(LC_CTYPE, nullptr)) oldLocale_ = current;
    setlocale(LC_CTYPE, "");
    utf8_ = term::LocaleIsUtf8();
}

// Curses on standard output, with the window-change and job-control handlers of this console.
bool TerminalConsole::StartCurses(std::string& whyNot) {
    // ncurses installs its own handlers for these when they are at their defaults; the signals
    // belong to the host layer, so their dispositions are put back as they were.
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGTSTP, SIGQUIT, SIGHUP};
    struct sigaction before[std::size(kSignals)];
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &before[i]);
    struct sigaction winch {};
    winch.sa_handler = OnWindowChange;
    sigemptyset(&winch.sa_mask);
    sigaction(SIGWINCH, &winch, &oldWinch_);

    screen_ = newterm(nullptr, stdout, stdin);
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &before[i], nullptr);
    if (screen_ == nullptr) {
        sigaction(SIGWINCH, &oldWinch_, nullptr);
        if (!oldLocale_.empty()) setlocale(LC_CTYPE, oldLocale_.c_str());
        whyNot = "the terminal cannot be set up, so the sysop's screen is not shown";
        return false;
    }
    struct sigaction job {};
    sigemptyset(&job.sa_mask);
    job.sa_handler = OnStop;
    sigaction(SIGTSTP, &job, &oldStop_);
    job.sa_handler = OnContinue;
    sigaction(SIGCONT, &job, &oldContinue_);
    gStopPending = 0;
    gContinuePending = 0;
    open_ = true;
    return true;
}

// Every key reaches the door as typed: no echo, no line editing, no signal keys.
void TerminalConsole::SetRawModes() {
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);

    // Standard input gets raw modes of its own as well, in case it is not the output terminal.
    struct termios modes = gEmergency.inputModes;
    modes.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    rawInput_ = modes;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

// As many of the PC's colours as the terminal has pairs for.
void TerminalConsole::SetUpColours() {
    if (!has_colors() || start_color() != OK) return;
    // Pair 0 is white on black (not the terminal's own default colours); every other
    // combination has a pair of its own: pair = background * n + (foreground ^ 7).
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    if (COLORS >= 16 && COLOR_PAIRS >= 128) {
        colours_ = ColourMode::Sixteen;
    } else if (COLOR_PAIRS >= 64) {
        colours_ = ColourMode::Eight;
    }
    if (colours_ == ColourMode::Mono) return;
    const int foregrounds = colours_ == ColourMode::Sixteen ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < foregrounds; ++fg) {
            const int pair = bg * foregrounds + (fg ^ 7);
            if (pair == 0) continue;
            const short curFg = static_cast<short>(kCursesColour[fg & 7] + (fg >= 8 ? 8 : 0));
            init_pair(static_cast<short>(pair), curFg, kCursesColour[bg]);
        }
    }
}

// What a fatal signal's restore puts back, and that restore registered once.
void TerminalConsole::ArmEmergencyRestore() {
    AppendExitString("sgr0");
    AppendExitString("cnorm");
    AppendExitString("rmcup");
    gEmergency.utf8 = utf8_;
    gEmergency.alternateScreen = Capability("smcup") != nullptr && Capability("rmcup") != nullptr;
    gTerminalActive = 1;
    static bool registered = false;
    if (!registered) {
        AddEmergencyRestore(&EmergencyRestore);
        registered = true;
    }
    gResizePending = 0;
}

void TerminalConsole::DrawFirstPicture() {
    erase();
    // The modes set here are the ones every resume puts back (they include standard input's
    // own when it is the same terminal).
    def_prog_mode();
    // Until its first suspend curses writes each cursor move out at once, so that a refresh
    // reaches the terminal in dozens of small writes. Suspended and resumed at once, it keeps a
    // whole refresh in one write; the first picture (blank) goes out now.
    endwin();
    Render(NowUs());
}

void TerminalConsole::Restore() {
    if (!open_) return;
    if (Dirty()) Render(NowUs());  // the last picture, for terminals that keep it
    open_ = false;
    gTerminalActive = 0;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    PutBackTerminalModes();
    sigaction(SIGWINCH, &oldWinch_, nullptr);
    sigaction(SIGTSTP, &oldStop_, nullptr);
    sigaction(SIGCONT, &oldContinue_, nullptr);
    // The alternate screen is gone: its last picture goes on the normal one as text.
    if (gEmergency.alternateScreen) {
        std::fflush(stdout);
        term::WriteScreenText(STDOUT_FILENO, TheScreen(), utf8_, "\r\n");
    }
    if (!oldLocale_.empty()) setlocale(LC_CTYPE, oldLocale_.c_str());
}

void TerminalConsole::Stop() {
    gStopPending = 0;
    gTerminalActive = 0;
    endwin();  // the terminal's own screen, cursor and modes
    PutBackTerminalModes();
    // Stop as the signal's default action would; a continue resumes here.
    struct sigaction stop {};
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = SIG_DFL;
    struct sigaction mine {};
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t tstp, before;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, &before);
    raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    Continue();
}

void TerminalConsole::Continue() {
    gContinuePending = 0;
    // Whoever had the terminal meanwhile may have changed its modes and drawn on it.
    reset_prog_mode();
    tcsetattr(STDIN_FILENO, TCSANOW, &rawInput_);
    gTerminalActive = 1;
    forceRedraw_ = true;
    cursorShown_ = -1;
    Render(NowUs());
}

void TerminalConsole::AddPollFds(std::vector<pollfd>& fds) const {
    if (open_ && !inputClosed_) fds.push_back({STDIN_FILENO, POLLIN, 0});
}

uint64_t TerminalConsole::NextDeadlineUs() const {
    if (!open_) return kNever;
    uint64_t deadline = decoder_.DeadlineUs();
    if (gResizePending || gStopPending || gContinuePending) return 0;
    if (Dirty()) deadline = std::min(deadline, rendered_ ? lastRenderUs_ + kRefreshUs : 0);
    return deadline;
}

void TerminalConsole::Advance(uint64_t nowUs) {
    if (!open_) return;
    if (gStopPending) Stop();
    if (gContinuePending) Continue();
    if (gResizePending) Resize();
    ReadInput(nowUs);
    std::vector<term::PcKey> keys;
    decoder_.Expire(nowUs, keys);
    Deliver(keys);
    if (Dirty() && (!rendered_ || nowUs >= lastRenderUs_ + kRefreshUs)) Render(nowUs);
}

void TerminalConsole::ReadInput(uint64_t nowUs) {
    if (inputClosed_) return;
    std::vector<term::PcKey> keys;
    for (int rounds = 0; rounds < 16; ++rounds) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        if ((p.revents & POLLIN) == 0) {
            // Hung up or invalid with nothing left to read: stop watching it.
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) inputClosed_ = true;
            break;
        }
        unsigned char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {
            inputClosed_ = true;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buffer[i], nowUs, keys);
    }
    Deliver(keys);
}

void TerminalConsole::Deliver(const std::vector<term::PcKey>& keys) {
    if (keys.empty()) return;
    for (const term::PcKey& key : keys) {
        if (key.extended) {
            PushExtendedKey(key.code);
        } else {
            PushKey(key.code);
        }
    }
    NoteActivity();
}

void TerminalConsole::Resize() {
    gResizePending = 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resizeterm(size.ws_row, size.ws_col);
    }
    forceRedraw_ = true;
}

attr_t TerminalConsole::Attributes(uint8_t pcAttr, short& pair) const {
    const int fg = pcAttr & 0x0F;
    const int bg = (pcAttr >> 4) & 0x07;
    attr_t attrs = (pcAttr & 0x80) != 0 ? A_BLINK : A_NORMAL;
    switch (colours_) {
        case ColourMode::Sixteen:
            pair = static_cast<short>(bg * 16 + (fg ^ 7));
            break;
        case ColourMode::Eight:
            pair = static_cast<short>(bg * 8 + ((fg & 7) ^ 7));
            if (fg >= 8) attrs |= A_BOLD;
            break;
        case ColourMode::Mono:
            pair = 0;
            if (fg >= 8) attrs |= A_BOLD;
            if (bg != 0) attrs |= A_REVERSE;
            break;
    }
    return attrs;
}

void TerminalConsole::Draw(int row, int column, const Cell& cell) {
    short pair = 0;
    const attr_t attrs = Attributes(cell.attr, pair);
    // The bottom-right cell reports ERR (the cursor cannot move past it); it is drawn.
    if (utf8_) {
        const wchar_t glyph[2] = {static_cast<wchar_t>(term::Cp437ToUnicode(cell.ch)), 0};
        cchar_t wide{};
        setcchar(&wide, glyph, attrs, pair, nullptr);
        mvwadd_wch(stdscr, row, column, &wide);
        return;
    }
    const term::AsciiGlyph glyph = term::Cp437ToAscii(cell.ch);
    const chtype shown = glyph.acs != 0 ? NCURSES_ACS(glyph.acs) : static_cast<chtype>(glyph.ascii);
    mvwaddch(stdscr, row, column, shown | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
}

void TerminalConsole::Render(uint64_t nowUs) {
    Screen& model = TheScreen();
    if (forceRedraw_) {
        erase();
        clearok(stdscr, TRUE);
        forceRedraw_ = false;
        drawnFirstRow_ = -1;
    }
    // A terminal smaller than the PC's screen shows its bottom rows and left columns, so that
    // the status line on row 25 stays in view.
    const int rows = std::min(LINES, kScreenRows);
    const int columns = std::min(COLS, kScreenColumns);
    const int firstRow = kScreenRows - rows;
    const bool known = drawnFirstRow_ == firstRow;
    // Only the cells that changed since the last refresh go to curses: after a few lines of
    // output that is a small part of the screen, and curses compares only the lines touched.
    for (int r = 0; r < rows; ++r) {
        const auto& line = model.cells[static_cast<size_t>(firstRow + r)];
        auto& drawn = drawn_[static_cast<size_t>(r)];
        for (int c = 0; c < columns; ++c) {
            const Cell& cell = line[static_cast<size_t>(c)];
            if (known && drawn[static_cast<size_t>(c)] == cell) continue;
            Draw(r, c, cell);
            drawn[static_cast<size_t>(c)] = cell;
        }
    }
    drawnFirstRow_ = firstRow;
    const int cursorRow = model.cursorY - 1 - firstRow;
    const int cursorColumn = model.cursorX - 1;
    const bool inView =
        cursorRow >= 0 && cursorRow < rows && cursorColumn >= 0 && cursorColumn < columns;
    if (inView) wmove(stdscr, cursorRow, cursorColumn);
    if (cursorShown_ != (inView ? 1 : 0)) {
        cursorShown_ = inView ? 1 : 0;
        curs_set(cursorShown_);
        leaveok(stdscr, inView ? FALSE : TRUE);
    }
    wnoutrefresh(stdscr);
    doupdate();
    if (model.bell) {
        model.bell = false;
        beep();
    }
    renderedVersion_ = model.version;
    lastRenderUs_ = nowUs;
    rendered_ = true;
}

}  // namespace

std::unique_ptr<HostConsole> OpenTerminalConsole(std::string& whyNot) {
    auto console = std::make_unique<TerminalConsole>();
    if (!console->Open(whyNot)) return nullptr;
    return console;
}

}  // namespace pc
