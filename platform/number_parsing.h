#pragma once
// Number parsing shared by the profile files and the strict conversion.
#include <optional>
#include <string_view>

namespace platform::detail {

// Signed decimal with an optional "+", nothing else; no value on overflow.
std::optional<int> parseDecimal(std::string_view text);
// Hexadecimal digits naming the 32 bits of the value (FFFFFFFF is -1), negated when asked.
std::optional<int> parseHex(std::string_view digits, bool negative);

} // namespace platform::detail
