#pragma once
// The strict conversion of a field's text to an integer: optional blanks, an optional sign, then
// decimal digits or "$"/"0x" hexadecimal, nothing after. Anything else is an error that the window
// shows, so a mistyped field stops the operation instead of counting as 0.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A text that is no integer; its text is what the exception display shows.
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string_view text);
};

std::optional<int> parseStrictInteger(std::string_view text);
// Throws ConversionError where parseStrictInteger gives no value.
int strictToInt(std::string_view text);

} // namespace platform
