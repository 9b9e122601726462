#include "platform/console.h"
#include "platform/text.h"

#include <algorithm>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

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

namespace {

// How many of the bytes at the end of text begin a character that is not complete yet.
std::size_t incompleteTail(std::string_view text)
{
    const std::size_t look = std::min<std::size_t>(text.size(), 3);
    for (std::size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0U) == 0x80U)
            continue; // a continuation byte: its lead lies further back
        const std::size_t length = byte >= 0xF0U ? 4 : byte >= 0xE0U ? 3 : byte >= 0xC0U ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

Utf16Sink::int_type Utf16Sink::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize Utf16Sink::xsputn(const char* bytes, std::streamsize count)
{
    pending_.append(bytes, static_cast<std::size_t>(count));
    return pass(pending_) ? count : 0;
}

bool Utf16Sink::pass(std::string_view bytes)
{
    const std::size_t whole = bytes.size() - incompleteTail(bytes);
    const bool written = whole == 0 || write_(utf8ToUtf16(bytes.substr(0, whole)));
    pending_.erase(0, whole);
    return written;
}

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
    return _isatty(_fileno(stream == StdStream::kOutput ? stdout : stderr)) != 0;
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

namespace {

// Where the stream is a console (GetConsoleMode answers only for one), a sink that writes to it.
// The runtime's handle, not the process's standard handle: a program of the GUI subsystem that
// joined its parent's console has only the runtime's.
std::unique_ptr<Utf16Sink> consoleSink(std::FILE* stream)
{
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0)
        return nullptr;
    return std::make_unique<Utf16Sink>([console](std::u16string_view text) {
        DWORD written = 0;
        return WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data()), static_cast<DWORD>(text.size()),
                             &written, nullptr) != 0;
    });
}

} // namespace

void writeConsolesAsUtf16()
{
    // Never destroyed: the streams write through them up to their last flush, which comes after
    // every static object of this program is gone.
    static Utf16Sink* const output = consoleSink(stdout).release();
    static Utf16Sink* const errors = consoleSink(stderr).release();
    if (output != nullptr) {
        std::cout.flush();
        std::cout.rdbuf(output);
    }
    if (errors != nullptr) {
        std::cerr.flush();
        std::cerr.rdbuf(errors);
    }
}

#else

bool isTerminal(StdStream stream)
{
    return isatty(stream == StdStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void writeConsolesAsUtf16() {}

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
    // Left blocked by the program that started this one, a stop signal would wait for ever; one
    // that is pending already is taken now.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

#endif

} // namespace platform
