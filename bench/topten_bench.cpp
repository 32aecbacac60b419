// What an update of the top ten costs on the host's disk: both bulletins written and put in
// place, under the lock, as after a qualifying game. Each update is timed alone; the median and
// the slowest are printed.
//
//   build/bench/topten_bench [DIR] [UPDATES]   (DIR on the disk to measure; default: the current
//                                                directory; UPDATES default 200)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/gamestate.h"
#include "game/topten.h"
#include "platform/sim.h"
#include "sharedfile/sharedfile.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const fs::path dir = fs::absolute(argc > 1 ? argv[1] : ".");
    const int updates = argc > 2 ? std::atoi(argv[2]) : 200;
    const fs::path work = dir / ("topten-bench-" + std::to_string(getpid()));
    fs::create_directory(work);

    std::vector<double> ms;
    int entered = 0;
    pc::sim::Simulation sim;
    sim.Run([&] {
        // The simulation's own folder is in memory; the bulletins go on the disk measured.
        const fs::path home = fs::current_path();
        fs::current_path(work);
        Game.TitleLine = "bench";
        Game.BulletinBase = "TINSELQZ";
        Game.BulletinMode = false;
        for (int i = 0; i < updates; ++i) {
            // A list of default entries stands, so that every update enters and writes.
            std::ofstream("TINSELQZ.TOP", std::ios::binary | std::ios::trunc)
                << "bench\r\n"
                << kTopTenHeader << "\r\n";
            Game.TopTen[10] = " 50% ....................BENCH..12-22-26";
            Game.TopPercent[10] = 50;
            const auto start = std::chrono::steady_clock::now();
            entered += WriteTopTen() ? 1 : 0;
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        fs::current_path(home);
    });
    fs::remove_all(work);
    if (ms.empty() || entered == 0) {
        std::fprintf(stderr, "topten_bench: no update was written\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("top-ten update in %s: %d updates (%d entered), median %.3f ms, slowest %.3f ms\n",
                dir.c_str(), updates, entered, ms[ms.size() / 2], ms.back());
    return 0;
}
