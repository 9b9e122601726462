#include "platform/convert.h"

#include "platform/number_parsing.h"

namespace platform {

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid integer value")
{
}

std::optional<int> parseStrictInteger(std::string_view text)
{
    // Blanks are allowed before the number, not after it.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (!body.empty() && body.front() == '$')
        return detail::parseHex(body.substr(1), negative);
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
        return detail::parseHex(body.substr(2), negative);
    if (!body.empty() && (body.front() == '-' || body.front() == '+'))
        return std::nullopt;
    // With its sign: the smallest int has no positive counterpart.
    return detail::parseDecimal(negative ? text : body);
}

int strictToInt(std::string_view text)
{
    const auto value = parseStrictInteger(text);
    if (!value)
        throw ConversionError(text);
    return *value;
}

} // namespace platform
