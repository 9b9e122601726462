#pragma once
// What the running operating system says about itself: read once by the driver programs for
// their system report and to choose the driver package. Tests build a record of their own.
#include <string>

namespace platform {

enum class OsPlatform { kWindows, kOther };
enum class OsArchitecture { kIntelX86, kIntelX64, kOther };

struct OsRecord {
    std::string name; // "Windows 7", "Linux", ...
    OsPlatform platform = OsPlatform::kOther;
    std::string platformName; // "Windows" for OsPlatform::kWindows, else the system's own name
    OsArchitecture architecture = OsArchitecture::kOther;
    std::string machine; // the native machine name: "x86_64", "aarch64", ...
    int major = 0;
    int minor = 0;
    int build = 0;
    int servicePackMajor = 0;
    int servicePackMinor = 0;
    std::string summary; // one line: name, service pack if any, version, build, word size
};

// The record of the running system. On Windows the architecture is the native one, so a
// 32-bit program on 64-bit Windows reads IntelX64.
OsRecord currentOsRecord();

} // namespace platform
