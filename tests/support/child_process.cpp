#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace process_testing {

namespace {

using Clock = std::chrono::steady_clock;

// The parent's environment with env's entries put in (or replaced).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (env.find(text.substr(0, text.find('='))) == env.end())
            entries.push_back(text);
    }
    for (const auto& [name, value] : env)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The two ends of the output channel: [0] the test reads, [1] the program writes.
void openChannel(bool terminal, int (&ends)[2])
{
    if (!terminal) {
        if (pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        return;
    }
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
}

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
                           const Output& output)
{
    // Everything the child needs is made before the fork.
    std::vector<std::string> argTexts{program.string()};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = environmentWith(env);
    const std::vector<char*> argv = pointersTo(argTexts);
    const std::vector<char*> envp = pointersTo(envTexts);
    const std::string folder = cwd.string();
    const std::string stdoutFile = output.stdoutFile.string();

    int ends[2];
    openChannel(output.terminal, ends);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = stdoutFile.empty() ? ends[1] : open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(ends[1], STDERR_FILENO);
        if (out != ends[1] && out >= 0)
            close(out);
        close(ends[0]);
        close(ends[1]);
        if (out >= 0 && chdir(folder.c_str()) == 0)
            execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(ends[1]);
    out_ = ends[0];
}

ChildProcess::~ChildProcess()
{
    kill();
    if (out_ >= 0)
        close(out_);
}

bool ChildProcess::readFor(std::chrono::milliseconds limit)
{
    pollfd poller{out_, POLLIN, 0};
    if (poll(&poller, 1, static_cast<int>(limit.count())) <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !readFor(left))
            return output_.find(text) != std::string::npos;
    }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill();
            return -1;
        }
        if (!readFor(left))
            break;
    }
    if (!ended_) {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped(status);
    }
    return exitStatus_;
}

void ChildProcess::reaped(int status)
{
    ended_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ChildProcess::running()
{
    int status = 0;
    if (!ended_ && waitpid(pid_, &status, WNOHANG) == pid_)
        reaped(status);
    return !ended_;
}

void ChildProcess::kill()
{
    if (ended_ || pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended_ = true; // the exit status stays -1: killed
}

void ChildProcess::signal(int number)
{
    if (!ended_ && pid_ > 0)
        ::kill(pid_, number);
}

} // namespace process_testing
