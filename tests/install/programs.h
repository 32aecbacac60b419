// The programs as a sysop runs them: a command line run to its end with what it wrote, and a
// scratch folder that goes away with the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tqinstall {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh folder under the temporary directory, removed at the end.
class Scratch {
  public:
    explicit Scratch(const std::string& tag, const fs::path& under = fs::temp_directory_path()) {
        path_ = under / ("tq-install-" + std::to_string(getpid()) + "-" + tag);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

struct Outcome {
    int code = -1;  // the exit code, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs a shell command line in a folder, standard input from /dev/null, and collects both
// outputs (through files, so a long one cannot fill a pipe).
inline Outcome Shell(const std::string& command, const fs::path& dir = fs::temp_directory_path()) {
    static int serial = 0;
    const std::string stem = (fs::temp_directory_path() / ("tq-run-" + std::to_string(getpid()) +
                                                           "-" + std::to_string(++serial)))
                                 .string();
    const std::string line = "cd '" + dir.string() + "' && { " + command + " ; } </dev/null >'" +
                             stem + ".out' 2>'" + stem + ".err'";
    const int status = std::system(line.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadAll(stem + ".out");
    o.err = ReadAll(stem + ".err");
    fs::remove(stem + ".out");
    fs::remove(stem + ".err");
    return o;
}

}  // namespace tqinstall
