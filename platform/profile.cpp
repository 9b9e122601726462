#include "platform/profile.h"

#include "platform/files.h"
#include "platform/number_parsing.h"
#include "platform/text.h"

#include <system_error>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

enum class Encoding { kAnsi, kUtf8Bom, kUtf16Le, kUtf16Be };

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr char16_t kLineFeed = u'\n';
constexpr char16_t kCarriageReturn = u'\r';

// Strips spaces and tabs only. The result is a view into the argument and lives no longer than
// that text; the same holds for sectionName and keyLine.
std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line)
{
    const auto t = trim(line);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    const auto close = t.find(']');
    // Text after the bracket is ignored, and without a closing bracket the name runs to the end of
    // the line. In "[ab]" the bracket is at 3, so 2 characters are taken from position 1.
    return trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> keyLine(std::string_view line)
{
    // The first "=" splits the line, so "a=b=c" has the key "a" and the value "b=c". Comments have
    // no syntax of their own: ";a=1" is a key named ";a".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

std::string unquote(std::string_view value)
{
    // Removes one pair of equal quotes and leaves inner ones alone. The size check keeps a value
    // that is a single quote character from matching itself as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// The limit counts UTF-16 code units, not UTF-8 bytes, so the text is converted to be measured. A
// value within the limit is returned without the round trip.
std::string cutToMaximum(std::string value)
{
    std::u16string wide = utf8ToUtf16(value);
    if (wide.size() <= ProfileDocument::kMaxValueLength)
        return value;
    wide.resize(ProfileDocument::kMaxValueLength);
    return utf16ToUtf8(wide);
}

enum class LineKind { kOther, kSection, kKey };

// How a line ends: its own bytes as read, the document's line end, or nothing (a last line
// without one).
enum class LineEnd { kRaw, kNewline, kNone };

// A line of the file: either its bytes as read, or a text written by this program.
struct Line {
    std::size_t begin = 0; // the line's bytes in the file, its line end excluded
    std::size_t end = 0;
    std::size_t next = 0; // where the following line starts
    LineEnd lineEnd = LineEnd::kNewline;
    bool written = false;
    std::string text; // UTF-8, when written
    LineKind kind = LineKind::kOther;
    std::string name; // upper-case section or key name
};

// The null character keeps the two names apart: without it, section "ab" with key "c" and section
// "a" with key "bc" would share an entry.
std::string indexKey(std::string_view section, std::string_view key)
{
    std::string out = upperCase(section);
    out += '\0';
    out += upperCase(key);
    return out;
}

} // namespace

// The file's bytes are kept as read; lines are spans of them, and only written lines hold text
// of their own. Lines are split at line feeds of the file's code units, so a UTF-16 file is
// split at its 0A 00 units and a byte file at its 0A bytes.
struct ProfileDocument::Impl {
    std::string bytes;
    Encoding encoding = Encoding::kAnsi;
    std::size_t bodyStart = 0; // after the byte-order mark
    std::size_t bodyEnd = 0;   // the odd last byte of a UTF-16 file lies beyond
    // Line end for added lines. The platform's default holds only until split finds the first line
    // end in the file.
    std::string newline =
#ifdef _WIN32
        "\r\n";
#else
        "\n";
#endif
    std::vector<Line> lines;
    // (section, key) to the line of its first match, for reads; rebuilt after a write.
    mutable std::optional<std::unordered_map<std::string, std::size_t>> index;

    std::size_t unitBytes() const
    {
        return encoding == Encoding::kUtf16Le || encoding == Encoding::kUtf16Be ? 2 : 1;
    }

    char16_t unitAt(std::size_t offset) const
    {
        const auto b0 = static_cast<unsigned char>(bytes[offset]);
        if (unitBytes() == 1)
            return b0;
        const auto b1 = static_cast<unsigned char>(bytes[offset + 1]);
        return static_cast<char16_t>(encoding == Encoding::kUtf16Be ? (b0 << 8U) | b1 : (b1 << 8U) | b0);
    }

    std::string decode(std::size_t begin, std::size_t end) const
    {
        const std::string_view raw(bytes.data() + begin, end - begin);
        switch (encoding) {
        case Encoding::kUtf8Bom:
            return std::string(raw);
        case Encoding::kAnsi:
            return utf16ToUtf8(ansiToUtf16(raw));
        case Encoding::kUtf16Le:
        case Encoding::kUtf16Be:
            break;
        }
        std::u16string units;
        units.reserve(raw.size() / 2);
        for (std::size_t i = begin; i < end; i += 2)
            units += unitAt(i);
        return utf16ToUtf8(units);
    }

    std::string encode(std::string_view utf8) const
    {
        switch (encoding) {
        case Encoding::kUtf8Bom:
            return std::string(utf8);
        case Encoding::kAnsi:
            return utf16ToAnsi(utf8ToUtf16(utf8));
        case Encoding::kUtf16Le:
        case Encoding::kUtf16Be:
            break;
        }
        const bool bigEndian = encoding == Encoding::kUtf16Be;
        std::string out;
        for (const char16_t c : utf8ToUtf16(utf8)) {
            const auto lo = static_cast<char>(c & 0xFFU);
            const auto hi = static_cast<char>(c >> 8U);
            out += bigEndian ? hi : lo;
            out += bigEndian ? lo : hi;
        }
        return out;
    }

    std::string lineText(const Line& line) const
    {
        return line.written ? line.text : decode(line.begin, line.end);
    }

    static void classify(Line& line, std::string_view text)
    {
        line.kind = LineKind::kOther;
        line.name.clear();
        if (const auto name = sectionName(text)) {
            line.kind = LineKind::kSection;
            line.name = upperCase(*name);
        } else if (const auto kl = keyLine(text)) {
            line.kind = LineKind::kKey;
            line.name = upperCase(kl->key);
        }
    }

    void detectEncoding()
    {
        const std::string_view view(bytes);
        if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
            encoding = view[0] == '\xFF' ? Encoding::kUtf16Le : Encoding::kUtf16Be;
            bodyStart = 2;
        } else if (view.starts_with(kUtf8Bom)) {
            encoding = Encoding::kUtf8Bom;
            bodyStart = kUtf8Bom.size();
        }
        bodyEnd = bodyStart + (bytes.size() - bodyStart) / unitBytes() * unitBytes();
    }

    void split()
    {
        const std::size_t unit = unitBytes();
        bool newlineSeen = false;
        for (std::size_t begin = bodyStart; begin < bodyEnd;) {
            std::size_t end = begin;
            while (end < bodyEnd && unitAt(end) != kLineFeed)
                end += unit;
            Line line;
            line.begin = begin;
            line.next = end < bodyEnd ? end + unit : end;
            line.lineEnd = end < bodyEnd ? LineEnd::kRaw : LineEnd::kNone;
            const bool crlf = end < bodyEnd && end > begin && unitAt(end - unit) == kCarriageReturn;
            line.end = crlf ? end - unit : end;
            if (!newlineSeen && end < bodyEnd) {
                newline = crlf ? "\r\n" : "\n";
                newlineSeen = true;
            }
            classify(line, decode(line.begin, line.end));
            lines.push_back(std::move(line));
            begin = lines.back().next;
        }
    }

    void buildIndex() const
    {
        index.emplace();
        std::unordered_map<std::string, bool> sectionsSeen;
        bool indexing = false;
        std::string section;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            if (line.kind == LineKind::kSection) {
                // Only the first section of a name counts.
                indexing = sectionsSeen.emplace(line.name, true).second;
                section = line.name;
            } else if (line.kind == LineKind::kKey && indexing) {
                index->emplace(indexKey(section, line.name), i);
            }
        }
    }

    // The result is a position in lines and holds only until the next write.
    std::optional<std::size_t> find(std::string_view section, std::string_view key) const
    {
        if (!index)
            buildIndex();
        const auto it = index->find(indexKey(section, key));
        return it == index->end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }

    struct Location {
        std::optional<std::size_t> section; // the "[section]" line
        std::optional<std::size_t> key;     // the key's line
        std::size_t insertAt = 0;           // where a new key of the section goes
    };

    Location locate(std::string_view section, std::string_view key) const
    {
        const std::string sectionUpper = upperCase(section);
        const std::string keyUpper = upperCase(key);
        Location loc;
        bool inSection = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            if (line.kind == LineKind::kSection) {
                if (inSection)
                    break;
                if (line.name == sectionUpper) {
                    inSection = true;
                    loc.section = i;
                    loc.insertAt = i + 1;
                }
                continue;
            }
            if (!inSection)
                continue;
            if (!trim(lineText(line)).empty())
                loc.insertAt = i + 1;
            if (line.kind == LineKind::kKey && line.name == keyUpper) {
                loc.key = i;
                return loc;
            }
        }
        return loc;
    }

    static Line writtenLine(std::string text)
    {
        Line line;
        line.written = true;
        // Must come before the move, which empties the text that classify reads.
        classify(line, text);
        line.text = std::move(text);
        return line;
    }

    // Replaces the key's line, adds one to an existing section or appends a new section, in that
    // order of preference. The section and key names are written with the caller's letter case.
    void write(std::string_view section, std::string_view key, std::string_view value)
    {
        Line line = writtenLine(std::string(key) + "=" + std::string(value));
        const Location loc = locate(section, key);
        if (loc.key) {
            // The line keeps its own line end.
            const Line& old = lines[*loc.key];
            // The old offsets are kept because serialise copies a Raw line end from the bytes
            // between end and next.
            line.begin = old.begin;
            line.end = old.end;
            line.next = old.next;
            line.lineEnd = old.lineEnd;
            lines[*loc.key] = std::move(line);
        } else if (loc.section) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(loc.insertAt), std::move(line));
        } else {
            lines.push_back(writtenLine("[" + std::string(section) + "]"));
            lines.push_back(std::move(line));
        }
        // An insertion shifts the positions of later lines, so the old index would point at the
        // wrong ones.
        index.reset();
    }

    std::string serialise() const
    {
        std::string out(bytes, 0, bodyStart);
        const std::string lineEnd = encode(newline);
        out.reserve(bytes.size() + 256);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            if (line.written)
                out += encode(line.text);
            else
                out.append(bytes, line.begin, line.end - line.begin);
            const bool last = i + 1 == lines.size();
            if (line.lineEnd == LineEnd::kRaw)
                out.append(bytes, line.end, line.next - line.end);
            else if (line.lineEnd == LineEnd::kNewline || !last)
                out += lineEnd;
        }
        out.append(bytes, bodyEnd, std::string::npos);
        return out;
    }
};

ProfileDocument::ProfileDocument() : impl_(std::make_unique<Impl>()) {}
// The destructor and the moves are defaulted here because unique_ptr needs the complete Impl to
// delete it. A document that was moved from has no Impl and must be assigned a new one before use.
ProfileDocument::~ProfileDocument() = default;
ProfileDocument::ProfileDocument(ProfileDocument&&) noexcept = default;
ProfileDocument& ProfileDocument::operator=(ProfileDocument&&) noexcept = default;

std::optional<ProfileDocument> ProfileDocument::load(const fs::path& path, Links links)
{
    ProfileDocument doc;
    FileContents file = readWholeFile(path, kMaxFileBytes, Sharing::kAllowWrite, links);
    if (file.status != ReadStatus::kOk) {
        std::error_code error;
        const bool missing = fs::symlink_status(path, error).type() == fs::file_type::not_found;
        return missing ? std::optional<ProfileDocument>(std::move(doc)) : std::nullopt;
    }
    doc.impl_->bytes.assign(file.bytes.begin(), file.bytes.end());
    doc.impl_->detectEncoding();
    doc.impl_->split();
    return doc;
}

std::string ProfileDocument::readString(std::string_view section, std::string_view key, std::string_view def) const
{
    const auto line = impl_->find(section, key);
    if (!line)
        return cutToMaximum(std::string(def));
    const std::string text = impl_->lineText(impl_->lines[*line]);
    // keyLine cannot be empty here, because the index holds only lines classified as keys. The
    // decoded text is a named variable since the value is a view into it.
    return cutToMaximum(unquote(keyLine(text)->value));
}

int ProfileDocument::readInteger(std::string_view section, std::string_view key, int def) const
{
    // The empty default does not parse as a number, so a missing key, an empty value and a text
    // such as "12abc" all end in def.
    return parseProfileInteger(readString(section, key, "")).value_or(def);
}

// Any number other than 0 is true. A word such as "yes" is not a number and gives def.
bool ProfileDocument::readBool(std::string_view section, std::string_view key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void ProfileDocument::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    impl_->write(section, key, value);
}

void ProfileDocument::writeInteger(std::string_view section, std::string_view key, int value)
{
    writeString(section, key, std::to_string(value));
}

void ProfileDocument::writeBool(std::string_view section, std::string_view key, bool value)
{
    writeString(section, key, value ? "1" : "0");
}

bool ProfileDocument::save(const fs::path& path) const
{
    return replaceFile(path, impl_->serialise());
}

ProfileFile::ProfileFile(std::filesystem::path path, Links links) : path_(std::move(path)), links_(links) {}

ProfileDocument ProfileFile::document() const
{
    return ProfileDocument::load(path_, links_).value_or(ProfileDocument());
}

std::string ProfileFile::readString(std::string_view section, std::string_view key, std::string_view def) const
{
    return document().readString(section, key, def);
}

int ProfileFile::readInteger(std::string_view section, std::string_view key, int def) const
{
    return document().readInteger(section, key, def);
}

bool ProfileFile::readBool(std::string_view section, std::string_view key, bool def) const
{
    return document().readBool(section, key, def);
}

template <typename Write>
bool ProfileFile::writeOne(Write write)
{
    auto doc = ProfileDocument::load(path_, links_);
    if (!doc)
        return false;
    write(*doc);
    return doc->save(path_);
}

bool ProfileFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    return writeOne([&](ProfileDocument& doc) { doc.writeString(section, key, value); });
}

bool ProfileFile::writeInteger(std::string_view section, std::string_view key, int value)
{
    return writeOne([&](ProfileDocument& doc) { doc.writeInteger(section, key, value); });
}

bool ProfileFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    return writeOne([&](ProfileDocument& doc) { doc.writeBool(section, key, value); });
}

std::optional<int> parseProfileInteger(std::string_view text)
{
    // Needs at least one digit after the prefix: "0x1F" gives 31, while "0x" alone goes to the
    // decimal parser and yields no value. A sign before the prefix also leads there and fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return detail::parseHex(text.substr(2), false);
    return detail::parseDecimal(text);
}

} // namespace platform
