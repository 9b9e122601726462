// A stand-in for a program that the driver programs start (the driver package installer, the
// vendor's uninstall tool). Each run appends one line to "<its own path>.runs": its working folder,
// then each argument, separated by tabs. It ends with the exit code written in
// "<its own path>.exit" (0 without that file).
#include "platform/system.h"
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The arguments as the program's runtime splits its command line, in UTF-8.
std::vector<std::string> arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
{
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i)
        result.push_back(platform::utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return result;
#else
    return {argv + 1, argv + argc};
#endif
}

std::filesystem::path besideSelf(const char* suffix)
{
    std::filesystem::path path = platform::programPath();
    path += suffix;
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    std::string line = platform::utf16ToUtf8(std::filesystem::current_path().u16string());
    for (const std::string& argument : arguments(argc, argv))
        line += "\t" + argument;
    std::ofstream(besideSelf(".runs"), std::ios::app | std::ios::binary) << line << '\n';
    int exitCode = 0;
    std::ifstream(besideSelf(".exit")) >> exitCode;
    return exitCode;
}
