/*
 * Converts UTF-8 text to paths and takes file extensions from it, going through char8_t strings so
 * that std::filesystem reads the bytes as UTF-8 on each platform.
 */
#include "platform/paths.h"

namespace platform {

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fileExtension(std::string_view utf8Path)
{
    // ".profile" yields ".profile" here, where path::extension would yield nothing.
    const std::u8string name = pathFromUtf8(utf8Path).filename().u8string();
    const auto period = name.rfind(u8'.');
    if (period == std::u8string::npos)
        return {};
    return std::string(name.begin() + static_cast<std::ptrdiff_t>(period), name.end());
}

} // namespace platform
