// The top-ten update: any bytes as the plain bulletin (after a first byte, the caller's
// percentage) are read, the caller's entry put in, and both bulletins written whole; no entry of
// the ten read is lost except the lowest, to make room for a better one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>

#include "game/gamestate.h"
#include "game/topten.h"
#include "sessions/checks.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static tqtest::World world(tqtest::DeviceModels());
    world.Restart();
    const auto percent = static_cast<int16_t>(data[0] % 101);
    const std::string before(reinterpret_cast<const char*>(data + 1), size - 1);
    world.sim.WriteFile("TINSELQZ.TOP", before);
    const std::string entry = TopTenEntry(percent, "FUZZ CALLER", "12-22-26");
    const int code = world.Run([&] {
        Game.BulletinBase = "TINSELQZ";
        Game.BulletinMode = false;
        Game.ScoreExt = ".TOP";
        Game.TitleLine = tqtest::kTitleLine;
        for (std::size_t i = 1; i <= 10; ++i) Game.TopTen[i] = std::string(kDefaultTopEntry);
        Game.TopTen[10] = entry;
        Game.TopPercent[10] = static_cast<uint8_t>(percent);
        WriteTopTen();
    });
    if (code != 0) std::abort();
    const std::string after = world.sim.ReadFile("TINSELQZ.TOP");
    if (after == before) return 0;
    const auto lines = tqs::CrLfLines(after);
    if (!lines || lines->size() != 12 || (*lines)[0] != tqtest::kTitleLine) std::abort();
    std::multiset<std::string> old;
    for (const std::string& e : tqs::TopTenEntries(before)) old.insert(e);
    std::multiset<std::string> now(lines->begin() + 2, lines->end());
    std::vector<std::string> lost;
    std::set_difference(old.begin(), old.end(), now.begin(), now.end(), std::back_inserter(lost));
    const bool entered = now.count(entry) > old.count(entry);
    if (!(lost.empty() || (lost.size() == 1 && entered && PercentOf(lost[0]) < percent)))
        std::abort();
    // The colour bulletin holds the same lines.
    const auto colour = tqs::CrLfLines(world.sim.ReadFile("TINSELQZ.CLR"));
    if (!colour || colour->size() != 12) std::abort();
    for (std::size_t i = 0; i < 12; ++i) {
        if ((*colour)[i].find((*lines)[i]) == std::string::npos) std::abort();
    }
    return 0;
}
