/*
 * Converts whole texts to int through std::from_chars, which ignores the locale and skips no
 * blanks. A result counts only if the text is not empty and was consumed to its last character, so
 * "12 " gives no value.
 */
#include "platform/number_parsing.h"

#include <charconv>
#include <cstdint>

namespace platform::detail {

std::optional<int> parseDecimal(std::string_view text)
{
    // from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || err != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<int> parseHex(std::string_view digits, bool negative)
{
    std::uint32_t value = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || err != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    // FFFFFFFE is read as 4294967294 and becomes -2 here.
    const auto bits = static_cast<std::int32_t>(value);
    return negative ? -bits : bits;
}

} // namespace platform::detail
