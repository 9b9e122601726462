#include "platform/os_record.h"

#include <charconv>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

namespace platform {

namespace {

bool is64Bit(const OsRecord& record)
{
    return record.architecture == OsArchitecture::kIntelX64 || record.machine.find("64") != std::string::npos;
}

// "Windows 7 Service Pack 1 (Version 6.1, Build 7601, 64-bit Edition)"
std::string summaryOf(const OsRecord& record, const std::string& servicePack)
{
    std::string text = record.name;
    if (!servicePack.empty())
        text += ' ' + servicePack;
    text += " (Version " + std::to_string(record.major) + '.' + std::to_string(record.minor) + ", Build " +
            std::to_string(record.build) + (is64Bit(record) ? ", 64-bit Edition)" : ", 32-bit Edition)");
    return text;
}

#ifdef _WIN32

// Both numbers must match exactly; a version outside the table gets the plain name "Windows", and
// its numbers still appear in the summary.
std::string windowsName(int major, int minor)
{
    struct Version {
        int major, minor;
        const char* name;
    };
    constexpr Version kNames[] = {{10, 0, "Windows 10"}, {6, 3, "Windows 8.1"},   {6, 2, "Windows 8"},
                                  {6, 1, "Windows 7"},   {6, 0, "Windows Vista"}, {5, 2, "Windows XP 64-bit"},
                                  {5, 1, "Windows XP"}};
    for (const Version& version : kNames) {
        if (version.major == major && version.minor == minor)
            return version.name;
    }
    return "Windows";
}

// Keeps ASCII and puts one "?" for each other code unit. The text must end with a null character.
std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; *text != L'\0'; ++text)
        out += static_cast<char>(*text < 0x80 ? *text : L'?');
    return out;
}

#else

OsArchitecture architectureOf(std::string_view machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return OsArchitecture::kIntelX64;
    if (machine == "x86" || (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86"))
        return OsArchitecture::kIntelX86;
    return OsArchitecture::kOther;
}

// "6.1.0-18-amd64" -> 6, 1, 0; missing numbers stay 0.
void readReleaseNumbers(std::string_view release, OsRecord& record)
{
    int* fields[] = {&record.major, &record.minor, &record.build};
    const char* at = release.data();
    const char* const end = release.data() + release.size();
    for (int* field : fields) {
        // from_chars leaves the field untouched when it finds no digits, which keeps the 0 from
        // the record.
        const auto [next, error] = std::from_chars(at, end, *field);
        // The number is already stored when this stops the loop: in "6.1.0-18-amd64" the third
        // pass stores 0 and then ends at the "-".
        if (error != std::errc() || next == end || *next != '.')
            return;
        at = next + 1;
    }
}

#endif

} // namespace

#ifdef _WIN32

OsRecord currentOsRecord()
{
    OsRecord record;
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
#ifdef _MSC_VER
#pragma warning(suppress : 4996) // the version the system reports to this program is the one wanted
#endif
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);

    record.platform = OsPlatform::kWindows;
    record.platformName = "Windows";
    record.architecture = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? OsArchitecture::kIntelX64
                                                                                        : OsArchitecture::kIntelX86;
    record.machine = record.architecture == OsArchitecture::kIntelX64 ? "x64" : "x86";
    record.major = static_cast<int>(version.dwMajorVersion);
    record.minor = static_cast<int>(version.dwMinorVersion);
    record.build = static_cast<int>(version.dwBuildNumber);
    record.servicePackMajor = version.wServicePackMajor;
    record.servicePackMinor = version.wServicePackMinor;
    record.name = windowsName(record.major, record.minor);
    record.summary = summaryOf(record, narrow(version.szCSDVersion));
    return record;
}

#else

OsRecord currentOsRecord()
{
    OsRecord record;
    utsname system{};
    // On failure the record keeps its defaults: empty texts, version 0.0.0 and architecture Other.
    if (uname(&system) != 0)
        return record;
    record.name = system.sysname;
    record.platformName = system.sysname;
    record.machine = system.machine;
    record.architecture = architectureOf(record.machine);
    readReleaseNumbers(system.release, record);
    record.summary = summaryOf(record, {});
    return record;
}

#endif

} // namespace platform
