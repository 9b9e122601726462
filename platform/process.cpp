/*
 * Starts a program directly through CreateProcessW or posix_spawn and blocks until it ends.
 * Windows passes one command line, so each argument is quoted and joined there, while POSIX takes
 * the arguments as an array. The callback runs between a successful start and the wait, on the
 * calling thread, so a slow callback delays the return.
 */
#include "platform/process.h"

#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace platform {

namespace {

void notifyStarted(const std::function<void()>& onStarted)
{
    if (onStarted)
        onStarted();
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

int runProgramAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments, WindowShow show,
                      const std::function<void()>& onStarted)
{
    std::wstring commandLine = quoteWindowsArgument(program.wstring());
    for (const std::string& argument : arguments) {
        const std::u16string wide = utf8ToUtf16(argument);
        commandLine += L' ';
        commandLine += quoteWindowsArgument(std::wstring(wide.begin(), wide.end()));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (show == WindowShow::Hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may modify the command line, hence the writable buffer from data().
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return static_cast<int>(GetLastError());
    // Only the process handle is needed for the wait.
    CloseHandle(info.hThread);
    notifyStarted(onStarted);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    return 0;
}

#else

int runProgramAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      WindowShow /*show: POSIX programs have no start-up window state*/,
                      const std::function<void()>& onStarted)
{
    std::string path = program.string();
    // argv needs writable char pointers, so it points into this copy, which must stay unchanged
    // until posix_spawn returns.
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    argv.reserve(storage.size() + 2);
    argv.push_back(path.data());
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The error code is the return value, not errno. PATH is not searched.
    const int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return error;
    notifyStarted(onStarted);
    int status = 0;
    // A signal handler can interrupt the wait before the child has ended, so it is resumed.
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {}
    return 0;
}

#endif

} // namespace platform
