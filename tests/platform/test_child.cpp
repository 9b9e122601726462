// A program for the process tests: does its steps in order, then ends with the exit code.
//   rmq417-test-child EXIT_CODE [out:TEXT | err:TEXT | env:NAME | fill:BYTES | sleep:MS]...
// out: and err: write TEXT as given (no line break added); env: writes the variable's value to
// standard output; fill: writes that many bytes to standard output and as many to standard
// error, alternating in pieces.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void write(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 100;
#ifdef _WIN32
    // The bytes as written: the pipes, not the runtime's text mode, are under test.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    for (int i = 2; i < argc; ++i) {
        const std::string_view step = argv[i];
        const std::string_view value = step.substr(step.find(':') + 1);
        if (step.starts_with("out:"))
            write(stdout, value);
        else if (step.starts_with("err:"))
            write(stderr, value);
        else if (step.starts_with("env:")) {
            const char* variable = std::getenv(std::string(value).c_str());
            write(stdout, variable != nullptr ? variable : "<unset>");
        } else if (step.starts_with("sleep:"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::string(value).c_str())));
        else if (step.starts_with("fill:")) {
            const std::string piece(1000, 'x');
            for (long left = std::atol(std::string(value).c_str()); left > 0; left -= 1000) {
                write(stdout, std::string_view(piece).substr(0, static_cast<std::size_t>(std::min(left, 1000L))));
                write(stderr, std::string_view(piece).substr(0, static_cast<std::size_t>(std::min(left, 1000L))));
            }
        }
    }
    return std::atoi(argv[1]);
}
