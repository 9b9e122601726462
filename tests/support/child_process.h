#pragma once
// A program started for a test, with its standard output and error read through one pipe, or
// through a pseudo-terminal as a person's console would show them.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace process_testing {

// Where the program's output goes.
struct Output {
    bool terminal = false;              // a pseudo-terminal (without line-end translation), not a pipe
    std::filesystem::path stdoutFile{}; // standard output into this file instead; empty: with standard error
};

class ChildProcess {
public:
    // Starts program in folder cwd with the parent's environment plus env.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd, const std::map<std::string, std::string>& env = {},
                 const Output& output = {});
    ~ChildProcess(); // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads the output until it holds text; false when the program ended or time ran out first.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds limit);
    // Waits for the end: the exit status as a shell sees it (0 to 255), or -1 when the program
    // was still running at the limit (it is killed then).
    int wait(std::chrono::milliseconds limit);
    bool running();
    void kill();
    void signal(int number);
    const std::string& output() const { return output_; }

private:
    // Reads what is there within the time left; false once the pipe is closed.
    bool readFor(std::chrono::milliseconds limit);
    void reaped(int status);

    pid_t pid_ = -1;
    int out_ = -1;
    bool ended_ = false;
    int exitStatus_ = -1;
    std::string output_;
};

} // namespace process_testing
