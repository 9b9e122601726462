#pragma once
// The strict conversion of a field's text to an integer, as the Windows framework does it:
// optional blanks, an optional sign, then decimal digits or "$"/"0x" hexadecimal, nothing after.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The framework's conversion error; its text is what the exception display shows.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view text);
};

std::optional<int> parseStrictInteger(std::string_view text);
// Throws ConversionError where parseStrictInteger gives no value.
int strictToInt(std::string_view text);

} // namespace platform
