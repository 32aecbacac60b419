// Where the session generator's choices come from: a seeded pseudo-random generator, so that a
// seed names a session for good, or a fuzzer's bytes, so that libFuzzer steers the choices (an
// exhausted input answers every further choice with its smallest value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tqs {

class Chooser {
  public:
    virtual ~Chooser() = default;

    // 0 to n - 1 (0 when n is 0).
    uint32_t Below(uint32_t n) {
        if (n <= 1) return 0;
        const int bytes = n <= 0x100 ? 1 : n <= 0x10000 ? 2 : 4;
        return Raw(bytes) % n;
    }
    // lo to hi, both included.
    int32_t Between(int32_t lo, int32_t hi) {
        if (hi <= lo) return lo;
        return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo) + 1));
    }
    // True in about `percent` of a hundred choices.
    bool Percent(uint32_t percent) { return Below(100) < percent; }
    template <typename T>
    T Pick(std::initializer_list<T> options) {
        return options.begin()[Below(static_cast<uint32_t>(options.size()))];
    }
    // `length` bytes, each drawn from `alphabet`.
    std::string Text(std::size_t length, std::string_view alphabet) {
        std::string text;
        text.reserve(length);
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(alphabet[Below(static_cast<uint32_t>(alphabet.size()))]);
        return text;
    }

  protected:
    // `bytes` (1, 2 or 4) bytes of choice, as an unsigned number.
    virtual uint32_t Raw(int bytes) = 0;
};

// splitmix64: small, fast, and every seed gives a different stream.
class SeededChooser final : public Chooser {
  public:
    explicit SeededChooser(uint64_t seed) : state_(seed) {}

  protected:
    uint32_t Raw(int) override {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }

  private:
    uint64_t state_;
};

class BytesChooser final : public Chooser {
  public:
    BytesChooser(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  protected:
    uint32_t Raw(int bytes) override {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value <<= 8;
            if (pos_ < size_) value |= data_[pos_++];
        }
        return value;
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace tqs
