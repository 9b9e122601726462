#pragma once
// Paths held as UTF-8 text inside the programs.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path pathFromUtf8(std::string_view utf8);

// From the last period of the path's final component to its end, period included; empty when
// that component has no period (so a period in a folder name does not count).
std::string fileExtension(std::string_view utf8Path);

} // namespace platform
