// The door information file: any bytes as VLDOORS.DAT read through the shared text driver give
// the twenty lines that a plain reading of the file gives (line ends CR, CR LF or LF, 255
// characters kept, Ctrl-Z as the end), and their values parse without fault.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/doorinfo.h"
#include "game/gamestate.h"
#include "platform/files.h"
#include "sessions/checks.h"
#include "sharedfile/sharedfile.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tqtest::World world(tqtest::DeviceModels());
    world.Restart();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    world.sim.WriteFile("VLDOORS.DAT", bytes);
    std::array<std::string, kDoorInfoLines> lines;
    world.Run([&] {
        AssignShared(Game.DoorFile, "VLDOORS.DAT");
        pc::OpenRead(Game.DoorFile);
        if (pc::IoResult() != 0) std::abort();
        for (std::string& line : lines) {
            if (pc::AtEnd(Game.DoorFile)) break;
            pc::ReadLine(Game.DoorFile, line);
        }
        pc::CloseFile(Game.DoorFile);
    });
    const std::vector<std::string> expected = tqs::TextLines(bytes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != (i < expected.size() ? expected[i] : std::string())) std::abort();
    }
    const DoorInfo info = ParseDoorInfo(lines);
    if (info.AnsiEnabled != (lines[9].substr(0, 5).find("TRUE") != std::string::npos)) std::abort();
    if (info.UserName.size() > 255) std::abort();
    return 0;
}
