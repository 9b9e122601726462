#pragma once
// Text conversions at the boundaries where the Windows programs convert between UTF-16 and
// the system's ANSI code page. Inside the programs text is UTF-8. On POSIX the ANSI code page
// is UTF-8, so ANSI and UTF-8 coincide there; on Windows ANSI is the active code page.
#include <string>
#include <string_view>

namespace platform {

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

std::string utf16ToAnsi(std::u16string_view utf16);
std::u16string ansiToUtf16(std::string_view ansi);

// Upper case as the option matching of the command line needs it (ASCII letters).
std::string upperCase(std::string_view text);

} // namespace platform
