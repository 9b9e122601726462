#include "platform/profile.h"

#include "platform/number_parsing.h"
#include "platform/text.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

namespace fs = std::filesystem;

enum class Encoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

struct Document {
    Encoding encoding = Encoding::Ansi;
    std::string newline =
#ifdef _WIN32
        "\r\n";
#else
        "\n";
#endif
    std::vector<std::string> lines; // UTF-8, without line ends
    bool endsWithNewline = true;
};

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && upperCase(a) == upperCase(b);
}

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::u16string decodeUtf16(const std::string& bytes, std::size_t from, bool bigEndian)
{
    std::u16string out;
    out.reserve((bytes.size() - from) / 2);
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        out += static_cast<char16_t>(bigEndian ? (b0 << 8U) | b1 : (b1 << 8U) | b0);
    }
    return out;
}

std::string encodeUtf16(std::u16string_view text, bool bigEndian)
{
    std::string out;
    out.reserve(text.size() * 2 + 2);
    const auto put = [&](char16_t c) {
        const auto lo = static_cast<char>(c & 0xFFU);
        const auto hi = static_cast<char>(c >> 8U);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    put(u'\uFEFF');
    for (char16_t c : text)
        put(c);
    return out;
}

Document parse(const std::string& bytes)
{
    Document doc;
    std::string text;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        doc.encoding = Encoding::Utf16Le;
        text = utf16ToUtf8(decodeUtf16(bytes, 2, false));
    } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        doc.encoding = Encoding::Utf16Be;
        text = utf16ToUtf8(decodeUtf16(bytes, 2, true));
    } else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        doc.encoding = Encoding::Utf8Bom;
        text = bytes.substr(3);
    } else {
        text = utf16ToUtf8(ansiToUtf16(bytes));
    }
    if (text.find("\r\n") != std::string::npos)
        doc.newline = "\r\n";
    else if (text.find('\n') != std::string::npos)
        doc.newline = "\n";
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            doc.lines.push_back(text.substr(start));
            doc.endsWithNewline = false;
            break;
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        doc.lines.push_back(std::move(line));
        start = end + 1;
    }
    return doc;
}

std::string serialise(const Document& doc)
{
    std::string text;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        text += doc.lines[i];
        if (i + 1 < doc.lines.size() || doc.endsWithNewline)
            text += doc.newline;
    }
    switch (doc.encoding) {
    case Encoding::Utf16Le:
        return encodeUtf16(utf8ToUtf16(text), false);
    case Encoding::Utf16Be:
        return encodeUtf16(utf8ToUtf16(text), true);
    case Encoding::Utf8Bom:
        return "\xEF\xBB\xBF" + text;
    case Encoding::Ansi:
        break;
    }
    return utf16ToAnsi(utf8ToUtf16(text));
}

std::optional<std::string> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line)
{
    const auto t = trim(line);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    const auto close = t.find(']');
    return trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> keyLine(std::string_view line)
{
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

struct Location {
    std::optional<std::size_t> section; // index of the "[section]" line
    std::optional<std::size_t> key;     // index of the key's line
    std::size_t insertAt = 0;           // where a new key of the section goes
};

Location locate(const Document& doc, std::string_view section, std::string_view key)
{
    Location loc;
    bool inSection = false;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        if (const auto name = sectionName(doc.lines[i])) {
            if (inSection)
                break;
            if (iequals(*name, section)) {
                inSection = true;
                loc.section = i;
                loc.insertAt = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!trim(doc.lines[i]).empty())
            loc.insertAt = i + 1;
        if (const auto kl = keyLine(doc.lines[i]); kl && iequals(kl->key, key)) {
            loc.key = i;
            return loc;
        }
    }
    return loc;
}

std::string unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

std::string cutToMaximum(std::string value)
{
    std::u16string wide = utf8ToUtf16(value);
    if (wide.size() <= ProfileFile::kMaxValueLength)
        return value;
    wide.resize(ProfileFile::kMaxValueLength);
    return utf16ToUtf8(wide);
}

bool fileIsWritable(const fs::path& path)
{
#ifdef _WIN32
    return _waccess(path.c_str(), 2) == 0;
#else
    return ::access(path.c_str(), W_OK) == 0;
#endif
}

// Puts the new file in the place of the old one in one step. Windows replaces an existing file
// only when asked to, and the write-through flag keeps the rename behind the file's data.
bool moveOver(const fs::path& from, const fs::path& to)
{
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
#else
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
#endif
}

bool replaceAtomically(const fs::path& path, const std::string& bytes)
{
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (exists && !fileIsWritable(path))
        return false;
    std::random_device rd;
    fs::path temp = path;
    temp += ".tmp" + std::to_string(rd());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            return false;
        }
    }
    if (exists)
        fs::permissions(temp, fs::status(path, ec).permissions(), ec);
    if (!moveOver(temp, path)) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace

ProfileFile::ProfileFile(std::filesystem::path path) : path_(std::move(path)) {}

std::string ProfileFile::readString(std::string_view section, std::string_view key, std::string_view def) const
{
    const auto bytes = readAll(path_);
    if (!bytes)
        return cutToMaximum(std::string(def));
    const Document doc = parse(*bytes);
    const Location loc = locate(doc, section, key);
    if (!loc.key)
        return cutToMaximum(std::string(def));
    return cutToMaximum(unquote(keyLine(doc.lines[*loc.key])->value));
}

int ProfileFile::readInteger(std::string_view section, std::string_view key, int def) const
{
    return parseProfileInteger(readString(section, key, "")).value_or(def);
}

bool ProfileFile::readBool(std::string_view section, std::string_view key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool ProfileFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    Document doc;
    if (const auto bytes = readAll(path_))
        doc = parse(*bytes);
    const std::string line = std::string(key) + "=" + std::string(value);
    const Location loc = locate(doc, section, key);
    if (loc.key) {
        doc.lines[*loc.key] = line;
    } else if (loc.section) {
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(loc.insertAt), line);
    } else {
        doc.lines.push_back("[" + std::string(section) + "]");
        doc.lines.push_back(line);
    }
    doc.endsWithNewline = true;
    return replaceAtomically(path_, serialise(doc));
}

bool ProfileFile::writeInteger(std::string_view section, std::string_view key, int value)
{
    return writeString(section, key, std::to_string(value));
}

bool ProfileFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    return writeString(section, key, value ? "1" : "0");
}

std::optional<int> parseProfileInteger(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return detail::parseHex(text.substr(2), false);
    return detail::parseDecimal(text);
}

} // namespace platform
