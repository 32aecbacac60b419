// The watch socket of a door that has no screen of its own: a unix socket in the door's folder
// on which tinselqz-watch sees the live 80x25 screen and types as the sysop at the local
// keyboard. Only the door's own user (or root) may connect: the socket is created owner-only and
// each peer's credentials are checked. Screens go out as whole snapshots into a bounded buffer per
// watcher, never faster than a refresh interval; a watcher that reads slowly misses screens and
// one that goes away is dropped, so watchers never hold the door back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/watchframe.h"

namespace pc {

// TINSELQZ_WATCH: unset or "on" is true, "off" false; anything else is one line on standard
// error and nothing.
std::optional<bool> WatchSetting(const char* value);

class WatchSocket final : public TimedDevice {
  public:
    static constexpr std::size_t kMaxWatchers = 8;
    static constexpr uint64_t kFrameIntervalUs = 15'000;
    // A change goes out this long after it was first seen, or as soon as the program waits: the
    // bytes the caller is owed (an echo, the rest of a text) leave first.
    static constexpr uint64_t kSettleUs = 5'000;

    // Listens in the current directory. A socket left there by a door that is gone is replaced;
    // one that a running door answers on, or another kind of file under the name, is left alone.
    // nullptr when it cannot listen; whyNot then says why in one line.
    static std::unique_ptr<WatchSocket> Open(std::string& whyNot);
    ~WatchSocket() override;
    WatchSocket(const WatchSocket&) = delete;
    WatchSocket& operator=(const WatchSocket&) = delete;

    void Advance(uint64_t nowUs) override;
    uint64_t NextDeadlineUs() const override;
    void AddPollFds(std::vector<pollfd>& fds) const override;

    // The screen as it stands goes to every watcher that has room for it (the program is about
    // to wait).
    void Flush();
    // The last screen goes out where it fits, the watchers are let go and the socket removed.
    void Close();

    std::size_t Watchers() const { return watchers_.size(); }

  private:
    struct Watcher {
        int fd = -1;
        std::string out;  // the screen being sent, at most one
        std::size_t sent = 0;
        uint64_t shownVersion = UINT64_MAX;
        watch::KeyStream keys;
        bool Busy() const { return sent < out.size(); }
    };

    WatchSocket(int listenFd, int dirFd, dev_t dev, ino_t ino);
    void Accept();
    bool ReadKeys(Watcher& w);  // false when the watcher has gone
    bool Send(Watcher& w);      // false when the watcher has gone
    void SendScreens(uint64_t nowUs);
    bool WantsScreen(const Watcher& w) const;
    void Drop(std::size_t index);

    int listenFd_;
    int dirFd_;  // the folder the socket is in, for removing it by name
    dev_t dev_;
    ino_t ino_;
    std::vector<Watcher> watchers_;
    uint64_t lastScreenUs_ = 0;
    bool sentAny_ = false;
    mutable uint64_t changeSeenUs_ =
        kNever;  // when a screen that some watcher wants was first seen
};

}  // namespace pc
