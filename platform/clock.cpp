#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace platform {

std::uint64_t SystemClock::nowUs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void SystemClock::sleepUs(std::uint64_t us)
{
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace platform
