#pragma once
// A program started for a test, with its standard output and error read through one pipe, or
// (on POSIX) through a pseudo-terminal as a person's console would show them.
#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace process_testing {

// Where the program's output goes.
struct Output {
    bool terminal = false;              // a pseudo-terminal (without line-end translation), not a pipe; POSIX only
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
#ifndef _WIN32
    void signal(int number);
#endif
    // What the program wrote, read as text: a Windows program's line ends (\r\n) read as \n.
    const std::string& output() const
    {
        return output_;
    }

private:
    // Reads what is there within the time left; false once the pipe is closed.
    bool readFor(std::chrono::milliseconds limit);
    // Waits for the ended program; notes its exit status.
    void reap();

#ifdef _WIN32
    void appendAsText(std::string_view bytes);

    void* process_ = nullptr; // the handles of the program and of the pipe's reading end
    void* out_ = nullptr;
    bool carriageReturnPending_ = false; // the last byte read was \r
#else
    void reaped(int status);

    pid_t pid_ = -1;
    int out_ = -1;
#endif
    bool ended_ = false;
    int exitStatus_ = -1;
    std::string output_;
};

} // namespace process_testing
