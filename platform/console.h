#pragma once
// The program's console: whether a standard stream is a terminal that a person reads, and the
// requests to stop that come from it (SIGINT, SIGTERM).
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace platform {

enum class StdStream { kOutput, kError };

bool isTerminal(StdStream stream);

// Windows writes a console's lines in the console's code page, which a program cannot count on
// being UTF-8: where standard output or error is a console, std::cout and std::cerr from now on
// hand it UTF-16 (WriteConsoleW). Output that goes to a file or a pipe stays UTF-8. Nothing
// happens on POSIX.
void writeConsolesAsUtf16();

// A stream buffer that hands UTF-8 text on as UTF-16, whole characters only: a character whose
// bytes arrive in two writes goes out with the second. The sink returns false when the text
// could not be written; the stream then fails.
class Utf16Sink : public std::streambuf {
public:
    using Write = std::function<bool(std::u16string_view text)>;
    explicit Utf16Sink(Write write) : write_(std::move(write)) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;

private:
    bool pass(std::string_view bytes);

    Write write_;
    std::string pending_; // the start of a character whose other bytes are still to come
};

// From now on SIGINT and SIGTERM (Windows: Ctrl+C and Ctrl+Break) only record that the program
// was asked to stop; the program looks at stopSignal() where it can stop safely. Only the first
// is caught: a second one ends the program at once, as it would have without this. On POSIX a
// reader of standard output or error that goes away (SIGPIPE) no longer ends the program: its
// writes fail, and the run ends its actions and releases its board. A stop signal that the
// starting program left blocked is taken as well.
void catchStopSignals();
// The signal of the first stop request, or 0 while there was none.
int stopSignal();
// "SIGINT", "SIGTERM", ...
std::string stopSignalName(int signal);

} // namespace platform
