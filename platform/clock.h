#pragma once
// One clock for every wait of the programs and for the simulated board's timing.
// Programs use SystemClock; tests use VirtualClock, whose sleep only moves time on.
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t nowUs() = 0;
    virtual void sleepUs(std::uint64_t us) = 0;

    // The system's millisecond tick: wraps at 2^32 like the Windows tick counter.
    std::uint32_t nowMs() { return static_cast<std::uint32_t>(nowUs() / 1000U); }
    void sleepMs(std::uint32_t ms) { sleepUs(std::uint64_t{ms} * 1000U); }
};

class SystemClock final : public Clock {
public:
    std::uint64_t nowUs() override;
    void sleepUs(std::uint64_t us) override;
};

// Process-wide real clock.
Clock& systemClock();

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::uint64_t startUs = 0) : now_(startUs) {}
    std::uint64_t nowUs() override { return now_; }
    void sleepUs(std::uint64_t us) override { now_ += us; }
    void advanceMs(std::uint64_t ms) { now_ += ms * 1000U; }

private:
    std::uint64_t now_;
};

} // namespace platform
