#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::map<std::string, std::string>& env)
{
    // Everything the child needs is made before the fork.
    std::vector<std::string> argTexts{program.string()};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = environmentWith(env);
    const std::vector<char*> argv = pointersTo(argTexts);
    const std::vector<char*> envp = pointersTo(envTexts);
    const std::string folder = cwd.string();

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (chdir(folder.c_str()) == 0)
            execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    out_ = pipeEnds[0];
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

} // namespace process_testing
