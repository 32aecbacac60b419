// The play-limit table: any bytes as TINSELQZ.LMT, for a security level taken from the first
// two, give the minutes of the first line that names the level, read through the text layer the
// same way a plain reading of the file's lines finds them; with no such line the minutes stay.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "game/gamestate.h"
#include "game/playlimit.h"
#include "sessions/checks.h"
#include "sharedfile/sharedfile.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static tqtest::World world(tqtest::DeviceModels());
    world.Restart();
    const auto level =
        static_cast<int16_t>(static_cast<uint16_t>(data[0] << 8 | data[1]) % 200 - 100);
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    world.sim.WriteFile("TINSELQZ.LMT", bytes);
    constexpr int16_t kBefore = 12345;
    const int code = world.Run([&] {
        Game.SecurityLevel = level;
        Game.PlayMinutes = kBefore;
        AssignShared(Game.LimitFile, "TINSELQZ.LMT");
        ReadPlayLimit();
    });
    if (code != 0) std::abort();
    std::optional<int16_t> expected;
    for (const std::string& line : tqs::TextLines(bytes)) {
        if ((expected = LimitFromLine(line, level))) break;
    }
    if (Game.PlayMinutes != expected.value_or(kBefore)) std::abort();
    return 0;
}
