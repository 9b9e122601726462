#include "platform/process.h"

#include "platform/text.h"

#include <array>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace platform {

namespace {

void notifyStarted(const std::function<void()>& onStarted)
{
    if (onStarted)
        onStarted();
}

StartAnswer& startAnswer()
{
    static StartAnswer answer;
    return answer;
}

// The system's start, or the test's answer in its place.
int answered(bool elevated, const std::function<int()>& systemStart)
{
    if (startAnswer()) {
        if (const int answer = startAnswer()(elevated); answer != 0)
            return answer;
    }
    return systemStart();
}

// A program that needs the administrator's rights is started again through the consent prompt.
int startWithConsent(const std::function<int()>& start, const std::function<int()>& startElevated)
{
    const int error = answered(false, start);
    return error == kElevationRequired ? answered(true, startElevated) : error;
}

// Starts are taken one at a time: a pipe end that one start makes inheritable must not reach a
// program that another start creates meanwhile, or that stream would stay open until both end.
std::mutex& startLock()
{
    static std::mutex lock;
    return lock;
}

void joinAll(std::array<std::thread, 2>& readers)
{
    for (std::thread& reader : readers) {
        if (reader.joinable())
            reader.join();
    }
}

// Hands every piece that the stream's reader gets to the sink, until the stream ends.
template <typename ReadPiece>
std::thread streamReader(ReadPiece readPiece, OutputSink sink)
{
    return std::thread([readPiece = std::move(readPiece), sink = std::move(sink)] {
        std::array<char, 4096> buffer{};
        for (std::size_t got = 0; (got = readPiece(buffer.data(), buffer.size())) > 0;) {
            if (sink)
                sink(std::string_view(buffer.data(), got));
        }
    });
}

} // namespace

#ifdef _WIN32

std::wstring quoteWindowsArgument(const std::wstring& argument)
{
    // An empty argument needs the quotes too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    // Backslashes count only in front of a quote: double those, and the run before the closing quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // With n backslashes before a quote, 2n+1 are written: one backslash and a quote become
        // three backslashes and a quote. Before other characters the run stays as it is.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Without the doubling, a trailing backslash, as in "C:\my dir\", would escape the closing
    // quote.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

namespace {

std::wstring wide(std::string_view utf8)
{
    const std::u16string text = utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::wstring commandLineOf(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    std::wstring commandLine = quoteWindowsArgument(program.wstring());
    for (const std::string& argument : arguments) {
        commandLine += L' ';
        commandLine += quoteWindowsArgument(wide(argument));
    }
    return commandLine;
}

std::string startFailure(DWORD error)
{
    return "CreateProcess failed with system error " + std::to_string(error);
}

// The read end stays with us; the write end is inheritable, for the program's standard handle.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;

    bool open()
    {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&read, &write, &inheritable, 0))
            return false;
        return SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
    }
    static void close(HANDLE& handle)
    {
        if (handle != nullptr)
            CloseHandle(handle);
        handle = nullptr;
    }
};

std::thread pipeReader(HANDLE pipe, OutputSink sink)
{
    return streamReader(
        [pipe](char* buffer, std::size_t size) -> std::size_t {
            DWORD got = 0;
            if (!ReadFile(pipe, buffer, static_cast<DWORD>(size), &got, nullptr) || got == 0) {
                CloseHandle(pipe);
                return 0;
            }
            return got;
        },
        std::move(sink));
}

class WindowsProgram final : public RunningProgram {
public:
    // A reader that cannot be started ends the program again; the exception goes on.
    WindowsProgram(HANDLE process, HANDLE output, HANDLE errors, OutputSink outputSink, OutputSink errorSink)
        : process_(process)
    {
        try {
            readers_[0] = pipeReader(output, std::move(outputSink));
            output = nullptr;
            readers_[1] = pipeReader(errors, std::move(errorSink));
        } catch (...) {
            Pipe::close(output);
            Pipe::close(errors);
            kill();
            WaitForSingleObject(process_, INFINITE);
            joinAll(readers_);
            CloseHandle(process_);
            throw;
        }
    }
    ~WindowsProgram() override
    {
        if (!end_) {
            kill();
            WaitForSingleObject(process_, INFINITE);
            joinAll(readers_);
        }
        CloseHandle(process_);
    }

    std::optional<ProgramEnd> poll() override
    {
        if (!end_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process_, &code);
            joinAll(readers_);
            end_ = ProgramEnd{static_cast<int>(code), 0};
        }
        return end_;
    }
    void kill() override
    {
        if (!end_)
            TerminateProcess(process_, static_cast<UINT>(-1));
    }

private:
    HANDLE process_;
    std::array<std::thread, 2> readers_;
    std::optional<ProgramEnd> end_;
};

} // namespace

namespace {

int createProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments, WindowShow show,
                  HANDLE& process)
{
    std::wstring commandLine = commandLineOf(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (show == WindowShow::kHidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return static_cast<int>(GetLastError());
    CloseHandle(info.hThread);
    process = info.hProcess;
    return 0;
}

// The shell gives an elevated program the system folder as its working folder unless it is told.
int startElevated(const std::filesystem::path& program, const std::vector<std::string>& arguments, WindowShow show,
                  std::uintptr_t ownerWindow, HANDLE& process)
{
    std::wstring parameters;
    for (const std::string& argument : arguments)
        parameters += (parameters.empty() ? L"" : L" ") + quoteWindowsArgument(wide(argument));
    std::error_code ignored;
    const std::wstring folder = std::filesystem::current_path(ignored).wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.hwnd = reinterpret_cast<HWND>(ownerWindow);
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = show == WindowShow::kHidden ? SW_HIDE : SW_SHOWNORMAL;
    // Loaded when first needed, and kept (the shell may go on in threads of its own): a program
    // that imports shell32 gets a desktop started for it under Wine, which holds the program's
    // inherited handles (and pipes) open after it ends.
    static const HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto shellExecute = shell == nullptr
                                  ? nullptr
                                  : reinterpret_cast<decltype(&ShellExecuteExW)>(
                                        reinterpret_cast<void (*)()>(GetProcAddress(shell, "ShellExecuteExW")));
    const bool started = shellExecute != nullptr && shellExecute(&info) != 0;
    if (!started)
        return static_cast<int>(GetLastError());
    process = info.hProcess; // null only where the shell handed the start to a program already running
    return 0;
}

} // namespace

int runProgramAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments, WindowShow show,
                      const std::function<void()>& onStarted, std::uintptr_t ownerWindow)
{
    HANDLE process = nullptr;
    const int error = startWithConsent([&] { return createProcess(program, arguments, show, process); },
                                       [&] { return startElevated(program, arguments, show, ownerWindow, process); });
    if (error != 0)
        return error;
    notifyStarted(onStarted);
    if (process != nullptr) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    return 0;
}

std::unique_ptr<RunningProgram> startWithPipes(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments, OutputSink output,
                                               OutputSink errors, std::string& why)
{
    std::wstring commandLine = commandLineOf(program, arguments);
    const std::lock_guard<std::mutex> lock(startLock());
    Pipe out;
    Pipe err;
    if (!out.open() || !err.open()) {
        why = "the pipes for the program's output cannot be made (system error " + std::to_string(GetLastError()) + ")";
        for (HANDLE* handle : {&out.read, &out.write, &err.read, &err.write})
            Pipe::close(*handle);
        return nullptr;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION info{};
    const bool started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info) != 0;
    const DWORD error = GetLastError();
    Pipe::close(out.write);
    Pipe::close(err.write);
    if (!started) {
        Pipe::close(out.read);
        Pipe::close(err.read);
        why = startFailure(error);
        return nullptr;
    }
    CloseHandle(info.hThread);
    try {
        return std::make_unique<WindowsProgram>(info.hProcess, out.read, err.read, std::move(output),
                                                std::move(errors));
    } catch (const std::exception& failure) {
        why = std::string("cannot read the program's output: ") + failure.what();
        return nullptr;
    }
}

void setEnvironmentVariable(const std::string& name, const std::string& value)
{
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

#else

namespace {

// Both ends close when a program is started, so that a program gets only the write end that it
// is given as its standard output or error.
bool openPipe(std::array<int, 2>& ends)
{
    if (pipe(ends.data()) != 0)
        return false;
    for (const int end : ends)
        fcntl(end, F_SETFD, FD_CLOEXEC);
    return true;
}

void closeAll(std::initializer_list<int> fds)
{
    for (const int fd : fds) {
        if (fd >= 0)
            close(fd);
    }
}

std::thread pipeReader(int fd, OutputSink sink)
{
    return streamReader(
        [fd](char* buffer, std::size_t size) -> std::size_t {
            for (;;) {
                const ssize_t got = read(fd, buffer, size);
                if (got > 0)
                    return static_cast<std::size_t>(got);
                if (got < 0 && errno == EINTR)
                    continue;
                close(fd);
                return 0;
            }
        },
        std::move(sink));
}

ProgramEnd endOf(int status)
{
    if (WIFSIGNALED(status))
        return {-1, WTERMSIG(status)};
    return {static_cast<std::int8_t>(WEXITSTATUS(status)), 0};
}

class PosixProgram final : public RunningProgram {
public:
    // A reader that cannot be started ends the program again; the exception goes on.
    PosixProgram(pid_t pid, int output, int errors, OutputSink outputSink, OutputSink errorSink) : pid_(pid)
    {
        try {
            readers_[0] = pipeReader(output, std::move(outputSink));
            output = -1;
            readers_[1] = pipeReader(errors, std::move(errorSink));
        } catch (...) {
            closeAll({output, errors});
            kill();
            reap(0);
            throw;
        }
    }
    ~PosixProgram() override
    {
        if (!end_) {
            kill();
            reap(0);
        }
    }

    std::optional<ProgramEnd> poll() override
    {
        if (!end_)
            reap(WNOHANG);
        return end_;
    }
    void kill() override
    {
        if (!end_)
            ::kill(pid_, SIGKILL);
    }

private:
    void reap(int options)
    {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = waitpid(pid_, &status, options)) == -1 && errno == EINTR) {}
        if (reaped == 0)
            return;
        joinAll(readers_);
        end_ = reaped == pid_ ? endOf(status) : ProgramEnd{-1, 0};
    }

    pid_t pid_;
    std::array<std::thread, 2> readers_;
    std::optional<ProgramEnd> end_;
};

} // namespace

// POSIX programs have no start-up window state, and no rights to ask a user for: the elevated
// start, which only a test's answer leads to, is the plain one.
int runProgramAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      WindowShow /*show*/, const std::function<void()>& onStarted, std::uintptr_t /*ownerWindow*/)
{
    std::string path = program.string();
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    argv.reserve(storage.size() + 2);
    argv.push_back(path.data());
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const auto spawn = [&] { return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ); };
    const int error = startWithConsent(spawn, spawn);
    if (error != 0)
        return error;
    notifyStarted(onStarted);
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {}
    return 0;
}

std::unique_ptr<RunningProgram> startWithPipes(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments, OutputSink output,
                                               OutputSink errors, std::string& why)
{
    std::string path = program.string();
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv{path.data()};
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const std::lock_guard<std::mutex> lock(startLock());
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    if (!openPipe(out) || !openPipe(err)) {
        why = std::string("the pipes for the program's output cannot be made: ") + std::strerror(errno);
        closeAll({out[0], out[1], err[0], err[1]});
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    closeAll({out[1], err[1]});
    if (error != 0) {
        closeAll({out[0], err[0]});
        why = std::string("cannot start ") + path + ": " + std::strerror(error);
        return nullptr;
    }
    try {
        return std::make_unique<PosixProgram>(pid, out[0], err[0], std::move(output), std::move(errors));
    } catch (const std::exception& failure) {
        why = std::string("cannot read the program's output: ") + failure.what();
        return nullptr;
    }
}

void setEnvironmentVariable(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

#endif

void answerStartsWith(StartAnswer answer)
{
    startAnswer() = std::move(answer);
}

} // namespace platform
