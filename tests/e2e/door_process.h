// The built door as a process with a caller on a real link: a folder with the sample bank and a
// door information file for a caller on COM1, the door started with its environment and, when
// asked, a descriptor of the test's handed to it as a BBS would; its standard error read back;
// and a caller on a socket that reads until a text arrives.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux.h"
#include "support/world.h"

namespace e2e {

namespace fs = std::filesystem;

inline double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A folder of the door's files: the sample bank, and a door information file for Jo Smith on
// COM1 (ANSI, 45 minutes, the port at 19200).
class DoorFolder {
  public:
    explicit DoorFolder(const std::string& tag) {
        path_ = fs::temp_directory_path() /
                ("tq-lines-" + std::to_string(getpid()) + "-" + tag + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
        const std::string bin = TQ_BINARY_DIR;
        if (std::system((bin + "/tinselqz-bank build " TQ_SOURCE_DIR "/data/questions.txt " +
                         (path_ / "TINSELQZ.DAT").string() + " >/dev/null")
                            .c_str()) != 0) {
            ADD_FAILURE() << "could not build the bank";
        }
        std::ofstream(path_ / "VLDOORS.DAT", std::ios::binary)
            << tqtest::DoorFileText(tqtest::TypicalDoorLines());
    }
    ~DoorFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// What is ready on fd within timeoutMs, appended to out; false at end of file or error.
// The port in the door's "tinselqz: TINSELQZ_COMn listens on 127.0.0.1:PORT" line, or -1.
inline int PortListenedOn(const std::string& text) {
    const std::size_t at = text.find(" listens on ");
    if (at == std::string::npos) return -1;
    const std::size_t colon = text.find(':', text.find("127.0.0.1", at));
    return colon == std::string::npos ? -1 : std::atoi(text.c_str() + colon + 1);
}

// The same port, from a door whose standard error goes to a file (a door in tmux), once it has
// written it: waits up to five seconds, -1 if it never came.
inline int PortListenedOn(const fs::path& errFile) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream err(errFile);
        std::string line;
        if (std::getline(err, line)) {
            const int port = PortListenedOn(line);
            if (port > 0) return port;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

inline bool ReadSome(int fd, std::string& out, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}

class DoorProcess {
  public:
    struct Options {
        std::map<std::string, std::string> environment;  // added to this process's
        std::vector<std::string> arguments;
        int passFd = -1;  // this descriptor of the test's becomes descriptor passAs in the door
        int passAs = -1;
        std::string program = "tinselqz";  // a program of the build folder
    };

    DoorProcess(const fs::path& dir, const Options& options) {
        int err[2];
        if (pipe(err) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            dup2(err[1], STDERR_FILENO);
            if (options.passFd >= 0) {
                if (options.passFd == options.passAs) {
                    fcntl(options.passFd, F_SETFD, 0);
                } else {
                    dup2(options.passFd, options.passAs);
                }
            }
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            // Only what a BBS would hand over: the test's other ends stay with the test.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != options.passAs) close(fd);
            }
            setenv("TINSELQZ_CONSOLE", "none", 1);
            for (const auto& [name, value] : options.environment)
                setenv(name.c_str(), value.c_str(), 1);
            const std::string door = std::string(TQ_BINARY_DIR) + "/" + options.program;
            std::vector<char*> argv{const_cast<char*>(door.c_str())};
            for (const std::string& a : options.arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(door.c_str(), argv.data());
            _exit(127);
        }
        close(err[1]);
        err_ = err[0];
    }
    ~DoorProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(err_);
    }
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // The door's standard error so far, reading for up to timeoutS for a line end.
    const std::string& Stderr(double timeoutS = 0) {
        const double until = Seconds() + timeoutS;
        do {
            if (!ReadSome(err_, stderr_, 20)) break;
        } while (stderr_.find('\n') == std::string::npos && Seconds() < until);
        return stderr_;
    }
    // The port a "tcp-listen:...:0" port printed.
    int ListeningPort() { return PortListenedOn(Stderr(5.0)); }

    // The exit code once it ended within timeoutS; nullopt while it still runs (or was killed by
    // a signal: then -signal).
    std::optional<int> Wait(double timeoutS) {
        if (exited_) return code_;
        const double until = Seconds() + timeoutS;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (Seconds() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return code_;
    }

  private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string stderr_;
    bool exited_ = false;
    int code_ = 0;
};

// Another program for the duration of a test (a pty pair maker, a socket activator), its
// standard error in a file, ended by its process id.
class Program {
  public:
    Program(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& errFile) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Program() { Stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Waits up to timeoutS for a path to exist.
inline bool WaitForPath(const fs::path& path, double timeoutS = 5.0) {
    const double until = Seconds() + timeoutS;
    while (!fs::exists(path)) {
        if (Seconds() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A port on the loopback address that nothing listens on now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// The caller's end of a socket: what the door sent, and keys to send.
class Caller {
  public:
    explicit Caller(int fd) : fd_(fd) {}
    // Connects to the port, trying for up to timeoutS while nothing listens there yet.
    static Caller Dial(int port, double timeoutS = 0) {
        const double until = Seconds() + timeoutS;
        int fd = -1;
        for (;;) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
            close(fd);
            if (Seconds() >= until) {
                ADD_FAILURE() << "cannot reach the door on port " << port;
                return Caller(-1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return Caller(fd);
    }
    Caller(Caller&& other) noexcept : fd_(other.fd_), seen_(std::move(other.seen_)) {
        other.fd_ = -1;
    }
    ~Caller() {
        if (fd_ >= 0) close(fd_);
    }
    int Fd() const { return fd_; }

    void Send(const std::string& bytes) {
        if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            ADD_FAILURE() << "the caller could not send";
        }
    }
    // Answers a prompt: waits for it, and past the door's flush of input, then sends the key.
    bool Answer(const std::string& prompt, const std::string& key, double timeoutS = 5.0) {
        if (!WaitFor(prompt, timeoutS)) return false;
        tqtest::PastTheFlush();
        Send(key);
        return true;
    }
    // Reads until `count` copies of the text have arrived in all, for up to timeoutS.
    bool WaitFor(const std::string& text, double timeoutS = 5.0, std::size_t count = 1) {
        const double until = Seconds() + timeoutS;
        while (tqtest::Count(seen_, text) < count) {
            if (Seconds() >= until || !ReadSome(fd_, seen_, 20)) {
                return tqtest::Count(seen_, text) >= count;
            }
        }
        return true;
    }
    // Reads until the door closes the connection; false when it is still open after timeoutS.
    bool WaitForEnd(double timeoutS = 5.0) {
        const double until = Seconds() + timeoutS;
        while (Seconds() < until) {
            if (!ReadSome(fd_, seen_, 20)) return true;
        }
        return false;
    }
    void Close() {
        close(fd_);
        fd_ = -1;
    }
    const std::string& Seen() const { return seen_; }

  private:
    int fd_;
    std::string seen_;
};

inline const std::string kAnsiQuestion = "Do you want ANSI/GRAPHICS? [y/n]";
inline const std::string kPrompt = "Enter Answer: [1,2,3,4,<Q>uit to VELTRANE]? ";
// The prompt with ANSI on, to its last byte: a key sent before that may be flushed away by the
// door's FlushInput before it reads the answer.
inline const std::string kAnsiPrompt = kPrompt + "\x1b[00;40m";

}  // namespace e2e
