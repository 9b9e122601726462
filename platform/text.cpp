#include "platform/text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; malformed input yields U+FFFD and moves on by one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0U) == 0xC0U) {
        extra = 1;
        cp = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
        extra = 2;
        cp = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
        extra = 3;
        cp = lead & 0x07U;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((c & 0xC0U) != 0x80U) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6U) | (c & 0x3FU);
    }
    i += static_cast<std::size_t>(extra) + 1;
    const bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0U | (cp >> 6U));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0U | (cp >> 12U));
        out += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    } else {
        out += static_cast<char>(0xF0U | (cp >> 18U));
        out += static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU));
        out += static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU));
        out += static_cast<char>(0x80U | (cp & 0x3FU));
    }
}

} // namespace

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = decodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800U + (v >> 10U));
            out += static_cast<char16_t>(0xDC00U + (v & 0x3FFU));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        const bool high = cp >= 0xD800 && cp <= 0xDBFF;
        const bool low = cp >= 0xDC00 && cp <= 0xDFFF;
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10U) + (utf16[i + 1] - 0xDC00U);
            ++i;
        } else if (high || low) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

#ifdef _WIN32
std::string utf16ToAnsi(std::u16string_view utf16)
{
    if (utf16.empty())
        return {};
    const auto* src = reinterpret_cast<const wchar_t*>(utf16.data());
    const int n = WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string ansiToUtf16(std::string_view ansi)
{
    if (ansi.empty())
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), reinterpret_cast<wchar_t*>(out.data()),
                        n);
    return out;
}
std::optional<std::string> utf8ToAnsiExactly(std::string_view utf8)
{
    const std::u16string utf16 = utf8ToUtf16(utf8);
    if (utf16.empty() || GetACP() == CP_UTF8)
        return utf16ToAnsi(utf16);
    // Without WC_NO_BEST_FIT_CHARS Windows turns a character it lacks into a look-alike ("e" for
    // "é" in some code pages), which would name another file or board.
    const auto* src = reinterpret_cast<const wchar_t*>(utf16.data());
    const int length = static_cast<int>(utf16.size());
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, length, nullptr, 0, nullptr, &lost);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, length, out.data(), n, nullptr, &lost);
    if (lost || n == 0)
        return std::nullopt;
    return out;
}

std::string noAnsiFormReason(std::string_view what)
{
    return std::string(what) + " has a character outside the system's code page " + std::to_string(GetACP());
}
#else
std::string utf16ToAnsi(std::u16string_view utf16)
{
    return utf16ToUtf8(utf16);
}
std::u16string ansiToUtf16(std::string_view ansi)
{
    return utf8ToUtf16(ansi);
}

// The ANSI code page is the locale's character set, UTF-8 on current systems: every text has a form.
std::optional<std::string> utf8ToAnsiExactly(std::string_view utf8)
{
    return std::string(utf8);
}

std::string noAnsiFormReason(std::string_view what)
{
    return std::string(what) + " has a character outside the system's character set";
}
#endif

std::string ansiToUtf8(std::string_view ansi)
{
    return utf16ToUtf8(ansiToUtf16(ansi));
}

std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && upperCase(a) == upperCase(b);
}

std::string hex(std::uint32_t value)
{
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
    return std::string(digits.data(), end);
}

} // namespace platform
