#pragma once
// INI files with the semantics of the Windows profile-string functions:
// - section and key names match case-insensitively, the first match wins;
// - values are trimmed, one pair of enclosing quotes is removed, and at most 2047 characters
//   are returned;
// - a file that starts with a UTF-16 byte-order mark is read (and written back) as UTF-16,
//   any other file as ANSI text;
// - a write updates or adds the one key and keeps every other byte of the file as it was, in
//   its place, whatever the file holds (lines that are no key=value pair, binary bytes, an odd
//   last byte of a UTF-16 file); the file is replaced atomically, so a crash never leaves it
//   half written.
// A file that cannot be read (missing, a folder, a FIFO, larger than kMaxFileBytes) reads as
// empty; one that is there but cannot be read is not written either, so it is never lost.
#include "platform/files.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file read once into memory: any number of look-ups and writes, then one save.
class ProfileDocument {
public:
    static constexpr std::size_t kMaxValueLength = 2047;
    static constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20U;

    ProfileDocument();
    ~ProfileDocument();
    ProfileDocument(ProfileDocument&&) noexcept;
    ProfileDocument& operator=(ProfileDocument&&) noexcept;

    // A missing file gives an empty document; nothing when the file is there but cannot be read
    // (with Links::Refuse also when a symbolic link is in its place).
    static std::optional<ProfileDocument> load(const std::filesystem::path& path, Links links = Links::kFollow);

    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    // The integer rule of the settings files: see parseProfileInteger; anything else gives def.
    int readInteger(std::string_view section, std::string_view key, int def) const;
    // An integer as above; any non-zero number is true.
    bool readBool(std::string_view section, std::string_view key, bool def) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int value);
    void writeBool(std::string_view section, std::string_view key, bool value);

    // Replaces the file atomically; false when it cannot be written (the file is unchanged then).
    bool save(const std::filesystem::path& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One file, read anew by every call as the Windows functions do; each write is one save.
class ProfileFile {
public:
    static constexpr std::size_t kMaxValueLength = ProfileDocument::kMaxValueLength;

    explicit ProfileFile(std::filesystem::path path, Links links = Links::kFollow);

    const std::filesystem::path& path() const { return path_; }

    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    int readInteger(std::string_view section, std::string_view key, int def) const;
    bool readBool(std::string_view section, std::string_view key, bool def) const;

    // False when the file cannot be written (no access, disk full, ...); the file is unchanged then.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, int value);
    bool writeBool(std::string_view section, std::string_view key, bool value);

private:
    ProfileDocument document() const;
    template <typename Write>
    bool writeOne(Write write);

    std::filesystem::path path_;
    Links links_;
};

// A signed decimal number, or hexadecimal when the text is longer than two characters and
// begins with "0x" or "0X". Empty, malformed or out-of-range text gives no value.
std::optional<int> parseProfileInteger(std::string_view text);

} // namespace platform
