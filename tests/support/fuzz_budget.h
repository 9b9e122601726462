#pragma once
// The bounds of the seeded random loops that stand in for fuzzing: a short fixed time in CI,
// longer by hand.
//   RMQ417_FUZZ_SECONDS  how long each loop runs (default 1)
//   RMQ417_FUZZ_SEED     the first seed (default 1); every round takes the next one, and a
//                        failure names the seed of its round, so that it can be run again alone
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace testing_support {

class FuzzBudget {
public:
    FuzzBudget()
        : end_(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(number("RMQ417_FUZZ_SECONDS", 1.0)))),
          seed_(static_cast<std::uint64_t>(number("RMQ417_FUZZ_SEED", 1.0)))
    {
    }

    // The seed of the next round, until the time is up; at least one round runs.
    bool next(std::uint64_t& seed)
    {
        if (rounds_ > 0 && std::chrono::steady_clock::now() >= end_)
            return false;
        seed = seed_ + rounds_++;
        return true;
    }
    std::uint64_t rounds() const { return rounds_; }

private:
    static double number(const char* name, double fallback)
    {
        const char* text = std::getenv(name);
        return text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : fallback;
    }

    std::chrono::steady_clock::time_point end_;
    std::uint64_t seed_;
    std::uint64_t rounds_ = 0;
};

} // namespace testing_support
