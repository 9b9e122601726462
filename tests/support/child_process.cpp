#include "tests/support/child_process.h"

#ifdef _WIN32
#include "platform/process.h"
#include "platform/text.h"

#include <windows.h>

#include <cwctype>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <stdexcept>

namespace process_testing {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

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
    if (!ended_)
        reap();
    return exitStatus_;
}

#ifdef _WIN32

namespace {

std::wstring wide(std::string_view utf8)
{
    const std::u16string text = platform::utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::wstring lowerCase(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// The parent's environment block with env's entries put in (or replaced; names ignore case).
std::wstring environmentWith(const std::map<std::string, std::string>& env)
{
    std::map<std::wstring, std::wstring> replaced;
    for (const auto& [name, value] : env)
        replaced[lowerCase(wide(name))] = wide(name) + L"=" + wide(value);
    std::wstring block;
    wchar_t* const strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring text(entry);
        // Entries of the current folder of each drive ("=C:=C:\\...") begin with "=".
        const std::wstring name = text.substr(0, text.find(L'=', 1));
        if (replaced.find(lowerCase(name)) == replaced.end())
            block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
    for (const auto& [name, entry] : replaced)
        block += entry + L'\0';
    return block + L'\0';
}

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::map<std::string, std::string>& env,
                           const Output& output)
{
    if (output.terminal)
        throw std::runtime_error("a terminal for the program's output is a POSIX test's");
    std::wstring commandLine = platform::quoteWindowsArgument(program.wstring());
    for (const std::string& arg : args)
        commandLine += L" " + platform::quoteWindowsArgument(wide(arg));
    std::wstring environment = environmentWith(env);

    // Only the writing end is inherited, and only by this child: the parent closes its copy at
    // once, so the pipe ends when the child (and anything it started) has ended.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE stdoutFile = nullptr;
    if (!output.stdoutFile.empty())
        stdoutFile = CreateFileW(output.stdoutFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = stdoutFile != nullptr ? stdoutFile : writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    const BOOL started =
        stdoutFile != INVALID_HANDLE_VALUE &&
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), cwd.c_str(), &startup, &info);
    const DWORD startError = started ? 0 : GetLastError();
    CloseHandle(writeEnd);
    if (stdoutFile != nullptr && stdoutFile != INVALID_HANDLE_VALUE)
        CloseHandle(stdoutFile);
    if (!started) {
        CloseHandle(readEnd);
        throw std::runtime_error("CreateProcess failed for " + program.string() + ": error " +
                                 std::to_string(startError));
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    out_ = readEnd;
}

ChildProcess::~ChildProcess()
{
    kill();
    if (out_ != nullptr)
        CloseHandle(out_);
    if (process_ != nullptr)
        CloseHandle(process_);
}

// An anonymous pipe cannot be waited on with a time limit: look for output every few milliseconds.
bool ChildProcess::readFor(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) { // closed: the program has ended
            if (carriageReturnPending_)
                output_ += '\r';
            carriageReturnPending_ = false;
            return false;
        }
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(out_, buffer, sizeof buffer, &got, nullptr))
                return false;
            appendAsText(std::string_view(buffer, got));
            return true;
        }
        if (Clock::now() >= deadline)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// As the C runtime reads a text stream: \r\n becomes \n, also when a read ends between the two.
void ChildProcess::appendAsText(std::string_view bytes)
{
    for (const char c : bytes) {
        if (carriageReturnPending_ && c != '\n')
            output_ += '\r';
        carriageReturnPending_ = c == '\r';
        if (!carriageReturnPending_)
            output_ += c;
    }
}

void ChildProcess::reap()
{
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    ended_ = true;
    exitStatus_ = static_cast<int>(code & 0xFFU); // as a shell sees it: -1 reads as 255
}

bool ChildProcess::running()
{
    if (!ended_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0)
        reap();
    return !ended_;
}

void ChildProcess::kill()
{
    if (ended_ || process_ == nullptr)
        return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    ended_ = true; // the exit status stays -1: killed
}

#else

namespace {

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

void ChildProcess::reap()
{
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped(status);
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

#endif

} // namespace process_testing
