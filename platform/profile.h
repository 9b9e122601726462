#pragma once
// INI files with the semantics of the Windows profile-string functions:
// - section and key names match case-insensitively, the first match wins;
// - values are trimmed, one pair of enclosing quotes is removed, and at most 2047 characters
//   are returned;
// - a file that starts with a UTF-16 byte-order mark is read (and written back) as UTF-16,
//   any other file as ANSI text;
// - a write updates or adds the one key and keeps every other line as it was; the file is
//   replaced atomically, so a crash never leaves it half written.
// Every call reads the file anew, as the Windows functions do.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class ProfileFile {
public:
    static constexpr std::size_t kMaxValueLength = 2047;

    explicit ProfileFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    // The integer rule of the settings files: see parseProfileInteger; anything else gives def.
    int readInteger(std::string_view section, std::string_view key, int def) const;
    // An integer as above; any non-zero number is true.
    bool readBool(std::string_view section, std::string_view key, bool def) const;

    // False when the file cannot be written (no access, disk full, ...); the file is unchanged then.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, int value);
    bool writeBool(std::string_view section, std::string_view key, bool value);

private:
    std::filesystem::path path_;
};

// A signed decimal number, or hexadecimal when the text is longer than two characters and
// begins with "0x" or "0X". Empty, malformed or out-of-range text gives no value.
std::optional<int> parseProfileInteger(std::string_view text);

} // namespace platform
