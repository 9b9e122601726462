#include "platform/system.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

struct LocaleId {
    std::string_view name;
    std::uint32_t lcid;
};

constexpr std::uint32_t kEnglishUs = 1033;

constexpr std::array kLocales{
    LocaleId{"ja_JP", 1041}, LocaleId{"en_US", 1033}, LocaleId{"en_GB", 2057}, LocaleId{"en_AU", 3081},
    LocaleId{"en_CA", 4105}, LocaleId{"de_DE", 1031}, LocaleId{"de_AT", 3079}, LocaleId{"de_CH", 2055},
    LocaleId{"fr_FR", 1036}, LocaleId{"fr_CA", 3084}, LocaleId{"it_IT", 1040}, LocaleId{"es_ES", 3082},
    LocaleId{"es_MX", 2058}, LocaleId{"pt_BR", 1046}, LocaleId{"pt_PT", 2070}, LocaleId{"nl_NL", 1043},
    LocaleId{"sv_SE", 1053}, LocaleId{"fi_FI", 1035}, LocaleId{"da_DK", 1030}, LocaleId{"nb_NO", 1044},
    LocaleId{"pl_PL", 1045}, LocaleId{"cs_CZ", 1029}, LocaleId{"hu_HU", 1038}, LocaleId{"ru_RU", 1049},
    LocaleId{"uk_UA", 1058}, LocaleId{"tr_TR", 1055}, LocaleId{"el_GR", 1032}, LocaleId{"he_IL", 1037},
    LocaleId{"ar_SA", 1025}, LocaleId{"zh_CN", 2052}, LocaleId{"zh_TW", 1028}, LocaleId{"zh_HK", 3076},
    LocaleId{"ko_KR", 1042}, LocaleId{"th_TH", 1054}, LocaleId{"vi_VN", 1066}, LocaleId{"id_ID", 1057},
};

} // namespace

std::uint32_t lcidFromLocaleName(std::string_view name)
{
    // "ja_JP.UTF-8@variant" -> "ja_JP"
    name = name.substr(0, name.find_first_of(".@"));
    for (const auto& entry : kLocales) {
        if (entry.name == name)
            return entry.lcid;
    }
    return kEnglishUs;
}

#ifdef _WIN32

std::uint32_t userDefaultLcid()
{
    return GetUserDefaultLCID();
}

std::filesystem::path programPath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> programParameters(int /*argc*/, char** /*argv*/)
{
    const auto* commandLine = reinterpret_cast<const char16_t*>(GetCommandLineW());
    std::vector<std::string> parameters;
    for (const std::u16string& argument : splitWindowsCommandLine(commandLine))
        parameters.push_back(utf16ToUtf8(argument));
    return parameters;
}

#else

std::uint32_t userDefaultLcid()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return lcidFromLocaleName(value);
    }
    return kEnglishUs;
}

std::filesystem::path programPath()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::vector<std::string> programParameters(int argc, char** argv)
{
    return {argv + std::min(argc, 1), argv + argc};
}

#endif

namespace {

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// The program's name: up to the first blank, or between quotes, with no backslash rule.
std::size_t afterProgramName(std::u16string_view line)
{
    if (!line.empty() && line.front() == u'"') {
        const std::size_t closing = line.find(u'"', 1);
        return closing == std::u16string_view::npos ? line.size() : closing + 1;
    }
    std::size_t end = 0;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    return end;
}

} // namespace

// The C runtime's rules: blanks part the arguments outside quotes; 2n backslashes before a quote
// are n backslashes and the quote opens or closes, 2n+1 are n and a quote of the text; "" within
// quotes is a quote; other backslashes are themselves.
std::vector<std::u16string> splitWindowsCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> arguments;
    std::size_t i = afterProgramName(line);
    for (;;) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i >= line.size())
            return arguments;
        std::u16string argument;
        bool quoted = false;
        for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument += u'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    argument += u'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else {
                argument.append(backslashes, u'\\');
                if (i >= line.size())
                    break;
                if (!quoted && isBlank(line[i]))
                    break;
                argument += line[i];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

std::filesystem::path programFolder()
{
    return programPath().parent_path();
}

#ifdef _WIN32

std::string systemErrorMessage(int code)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message(text, text + length);
    LocalFree(text);
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r'))
        message.pop_back();
    // A code that the system has no text for still says which it was.
    return message.empty() ? "system error " + std::to_string(code) : utf16ToUtf8(message);
}

void useParentConsole()
{
    const auto nowhere = [](DWORD stream) {
        const HANDLE handle = GetStdHandle(stream);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    const bool outputNowhere = nowhere(STD_OUTPUT_HANDLE);
    const bool errorNowhere = nowhere(STD_ERROR_HANDLE);
    if ((!outputNowhere && !errorNowhere) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (outputNowhere)
        std::freopen("CONOUT$", "w", stdout);
    if (errorNowhere)
        std::freopen("CONOUT$", "w", stderr);
}

#else

std::string systemErrorMessage(int code)
{
    return std::system_category().message(code);
}

void useParentConsole() {}

#endif

} // namespace platform
