// The cost of the utf8 character set: one full screen of the door's output (a framed box, colour
// sequences on every line, text with CP437 letters) converted to UTF-8, by the encoder alone and
// through the charset link onto an in-memory line, against the same screen passed as CP437.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/hw/memline.h"
#include "platform/link/charset.h"

namespace {

std::string Screen() {
    std::string s = "\x1B[2J\x1B[36;40;1m\xC9" + std::string(78, '\xCD') + "\xBB\r\n";
    for (int row = 0; row < 23; ++row) {
        std::string line = "\xBA\x1B[3" + std::to_string(1 + row % 7) + ";40;1m";
        std::string text = " Question " + std::to_string(row) +
                           ": No\x89l, F\x81"
                           "e, K\x94ln \x84"
                           "ber";
        text.resize(76, ' ');
        s += line + text + "\x1B[36;40;1m \xBA\r\n";
    }
    s += "\xC8" + std::string(78, '\xCD') + "\xBC\x1B[00;40m";
    return s;
}

template <typename F>
double NsPerScreen(int screens, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < screens; ++i) run();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / screens;
}

double ThroughLink(pc::Charset charset, const std::string& screen, int screens) {
    auto inner = std::make_unique<pc::MemLine>();
    pc::MemLine& caller = *inner;
    pc::CharsetLink link(std::move(inner), charset);
    return NsPerScreen(screens, [&] {
        for (char c : screen) link.Send(static_cast<uint8_t>(c));
        caller.TakeSent();
    });
}

}  // namespace

int main() {
    const std::string screen = Screen();
    constexpr int kScreens = 20000;
    std::string out;
    const double encoder = NsPerScreen(kScreens, [&] {
        pc::Utf8Encoder e;
        out.clear();
        for (char c : screen) e.Encode(static_cast<uint8_t>(c), out);
    });
    std::printf("screen: %zu CP437 bytes, %zu as UTF-8\n", screen.size(), out.size());
    std::printf("encoder alone:           %8.0f ns per screen\n", encoder);
    std::printf("charset link, utf8:      %8.0f ns per screen\n",
                ThroughLink(pc::Charset::Utf8, screen, kScreens));
    std::printf("charset link, cp437:     %8.0f ns per screen\n",
                ThroughLink(pc::Charset::Cp437, screen, kScreens));
    return 0;
}
