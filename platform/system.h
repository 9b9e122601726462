#pragma once
// Facts of the running system that the programs ask Windows for.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// The user's default locale identifier (1041 = Japanese, Japan). On POSIX it comes from the
// locale environment: LC_ALL, then LC_MESSAGES, then LANG; 1033 when none names a known locale.
std::uint32_t userDefaultLcid();
std::uint32_t lcidFromLocaleName(std::string_view name);

// The folder that holds the running executable.
std::filesystem::path programFolder();
// The running executable's full path.
std::filesystem::path programPath();

} // namespace platform
