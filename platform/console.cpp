#include "platform/console.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

// Written by the signal handler: only a lock-free atomic may be.
std::atomic<int> requestedStop{0};
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

int stopSignal()
{
    return requestedStop.load();
}

std::string stopSignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifdef SIGBREAK
    case SIGBREAK:
        return "Ctrl+Break";
#endif
    default:
        return "signal " + std::to_string(signal);
    }
}

#ifdef _WIN32

bool isTerminal(StdStream stream)
{
    return _isatty(_fileno(stream == StdStream::Output ? stdout : stderr)) != 0;
}

namespace {

// Runs on a thread of its own that the system starts. FALSE hands the event on to the default
// handler, which ends the program.
BOOL WINAPI onConsoleControl(DWORD event)
{
    const int signal = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : 0;
    int none = 0;
    return signal != 0 && requestedStop.compare_exchange_strong(none, signal) ? TRUE : FALSE;
}

} // namespace

void catchStopSignals()
{
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

#else

bool isTerminal(StdStream stream)
{
    return isatty(stream == StdStream::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

namespace {

void handleStopSignals(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Only what is safe in a signal handler: an atomic store and sigaction.
void onStopSignal(int signal)
{
    requestedStop.store(signal);
    handleStopSignals(SIG_DFL);
}

} // namespace

void catchStopSignals()
{
    handleStopSignals(onStopSignal);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

#endif

} // namespace platform
