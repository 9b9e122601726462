#pragma once
// Text conversions at the programs' boundaries: window texts are UTF-16, the driver's texts and
// the system's narrow functions use the ANSI code page, and inside the programs text is UTF-8. On POSIX the ANSI code
// page is UTF-8, so ANSI and UTF-8 coincide there; on Windows ANSI is the active code page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

std::string utf16ToAnsi(std::u16string_view utf16);
std::u16string ansiToUtf16(std::string_view ansi);
std::string ansiToUtf8(std::string_view ansi);
// The text in the ANSI code page, or none when a character of it has no form there (which the
// plain conversion would send as "?" or a look-alike).
std::optional<std::string> utf8ToAnsiExactly(std::string_view utf8);
// Why a text has no ANSI form, for a person: "... has a character outside the system's code page 932".
std::string noAnsiFormReason(std::string_view what);

// Upper case as the option matching of the command line needs it (ASCII letters).
std::string upperCase(std::string_view text);
// Equal but for the case of ASCII letters.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Lower-case hexadecimal without leading zeros, as "%x" prints it.
std::string hex(std::uint32_t value);

} // namespace platform
