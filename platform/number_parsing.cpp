#include "platform/number_parsing.h"

#include <charconv>
#include <cstdint>

namespace platform::detail {

std::optional<int> parseDecimal(std::string_view text)
{
    // One sign only: "+-1" is no number.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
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
    // Negated as unsigned: -0x80000000 is the smallest int, whose negation as an int overflows.
    return static_cast<std::int32_t>(negative ? 0U - value : value);
}

} // namespace platform::detail
