#include "platform/clock.h"

#include <chrono>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif
#ifdef _WIN32
#include <windows.h>

#include <timeapi.h> // after windows.h, whose types it uses
#endif

namespace platform {

std::uint64_t SystemClock::nowUs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

namespace {

// Linux lets a sleep run up to 50 us late by default; the programs poll every 10 to 50 us for
// answers that take a fraction of a millisecond, so their sleeps ask for the kernel's finest grain.
// Windows wakes a sleeping thread at its timer tick, 15.6 ms unless the process asks for 1 ms,
// which the 5 ms pauses of the FPGA's stream need.
bool fineSleeps()
{
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
#ifdef _WIN32
    timeBeginPeriod(1);
#endif
    return true;
}

} // namespace

#ifdef _WIN32

// Windows sleeps in whole ticks of its timer (1 ms at best), and winpthreads rounds a shorter
// sleep to no sleep at all: the system sleeps the whole milliseconds but the last, and the thread
// gives its time slice away until the end, so a pause lasts what it asks, not up to a tick more.
void SystemClock::sleepUs(std::uint64_t us)
{
    thread_local const bool fine = fineSleeps();
    static_cast<void>(fine);
    const std::uint64_t endUs = nowUs() + us;
    if (us > 1000)
        Sleep(static_cast<DWORD>(us / 1000 - 1));
    while (nowUs() < endUs)
        SwitchToThread();
}

#else

void SystemClock::sleepUs(std::uint64_t us)
{
    thread_local const bool kFine = fineSleeps();
    static_cast<void>(kFine);
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

#endif

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace platform
