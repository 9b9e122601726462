#include "platform/convert.h"
#include "platform/profile.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using platform::ProfileFile;
using testing_support::readFile;
using testing_support::TempDir;

TEST(ProfileRead, MissingFileAndMissingKeyGiveTheDefault)
{
    TempDir dir;
    const ProfileFile missing(dir / "none.ini");
    EXPECT_EQ(missing.readString("Command", "Dir:", "fallback"), "fallback");
    EXPECT_EQ(missing.readInteger("DEBUG", "Loop", 100), 100);
    EXPECT_TRUE(missing.readBool("Option", "Save", true));

    const ProfileFile file(dir.write("a.ini", "[Command]\nDir:=x\n"));
    EXPECT_EQ(file.readString("Command", "File:", ""), "");
    EXPECT_EQ(file.readString("Other", "Dir:", "d"), "d");
}

TEST(ProfileRead, NamesMatchWithoutCaseAndValuesAreTrimmedAndUnquoted)
{
    TempDir dir;
    const ProfileFile file(dir.write("a.ini",
                                     "; comment\r\n[option]\r\n  Show System Message =  1  \r\n"
                                     "Quoted=\"  spaced \"\r\n[Second]\r\nkey=2\r\n[OPTION]\r\nkey=ignored\r\n"));
    EXPECT_TRUE(file.readBool("Option", "show system message", false));
    EXPECT_EQ(file.readString("OPTION", "quoted", ""), "  spaced ");
    EXPECT_EQ(file.readString("second", "KEY", ""), "2");
    EXPECT_EQ(file.readString("Option", "key", "first section wins"), "first section wins");
}

TEST(ProfileRead, IntegerRule)
{
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"0x20", 32}, {"0X1f", 31}, {"abc", 100},  {"", 100},  {"12abc", 100},
        {"-5", -5},   {"0x", 100},  {"0xZZ", 100}, {"42", 42}, {"99999999999", 100},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const ProfileFile file(dir.write("n.ini", std::string("[DEBUG]\nLoop=") + c.text + "\n"));
        EXPECT_EQ(file.readInteger("DEBUG", "Loop", 100), c.expected) << c.text;
    }
    const ProfileFile flags(dir.write("b.ini", "[O]\nzero=0\ntwo=2\nword=yes\n"));
    EXPECT_FALSE(flags.readBool("O", "zero", true));
    EXPECT_TRUE(flags.readBool("O", "two", false));
    EXPECT_FALSE(flags.readBool("O", "word", false));
}

TEST(ProfileRead, LongValueIsCutTo2047Characters)
{
    TempDir dir;
    const ProfileFile file(dir.write("a.ini", "[S]\nk=" + std::string(3000, 'v') + "\n"));
    EXPECT_EQ(file.readString("S", "k", "").size(), 2047U);
}

TEST(ProfileRead, Utf16FileWithByteOrderMark)
{
    TempDir dir;
    const std::u16string text = u"[KSVVORNIXSET]\r\nNAME_JEB1=製品A\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    ProfileFile file(dir.write("u.ini", bytes));
    EXPECT_EQ(file.readString("KSVVORNIXSET", "NAME_JEB1", ""), "製品A");

    ASSERT_TRUE(file.writeString("KSVVORNIXSET", "VID_JEB1", "0403"));
    const std::string written = readFile(file.path());
    EXPECT_EQ(written.substr(0, 2), "\xFF\xFE") << "stays UTF-16";
    EXPECT_EQ(file.readString("KSVVORNIXSET", "VID_JEB1", ""), "0403");
    EXPECT_EQ(file.readString("KSVVORNIXSET", "NAME_JEB1", ""), "製品A");
}

TEST(ProfileWrite, UpdatesInPlaceAndKeepsEveryOtherLine)
{
    TempDir dir;
    ProfileFile file(dir.write("a.ini", "; keep me\n[Command]\nDir:=old\n# other\nFile:=f.bit\n\n[Option]\nX=1\n"));
    ASSERT_TRUE(file.writeString("command", "DIR:", "new"));
    ASSERT_TRUE(file.writeString("Command", "Extra", "e"));
    ASSERT_TRUE(file.writeInteger("DEBUG", "Loop", 32));
    EXPECT_EQ(readFile(file.path()),
              "; keep me\n[Command]\nDIR:=new\n# other\nFile:=f.bit\nExtra=e\n\n[Option]\nX=1\n[DEBUG]\nLoop=32\n");
}

TEST(ProfileWrite, CreatesTheFileAndReportsAFileThatCannotBeWritten)
{
    TempDir dir;
    ProfileFile file(dir / "new.ini");
    ASSERT_TRUE(file.writeBool("Option", "Save Setting (ini file)", true));
#ifdef _WIN32
    const std::string lineEnd = "\r\n"; // a new file gets the system's line ends
#else
    const std::string lineEnd = "\n";
#endif
    EXPECT_EQ(readFile(file.path()), "[Option]" + lineEnd + "Save Setting (ini file)=1" + lineEnd);

    ProfileFile nowhere(dir / "no-such-folder" / "x.ini");
    EXPECT_FALSE(nowhere.writeString("S", "k", "v"));
}

std::string utf16(std::u16string_view text, bool bigEndian = false)
{
    std::string bytes;
    for (const char16_t c : text) {
        const auto lo = static_cast<char>(c & 0xFF);
        const auto hi = static_cast<char>(c >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// Lines that are no key=value pair, binary bytes and NULs, an odd last byte of a UTF-16 file:
// a write changes the one key's line and leaves every other byte where it was.
TEST(ProfileWrite, KeepsEveryUnrelatedByteWhateverTheFileHolds)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string before;
        std::string after; // after writing [S] k=new, [S] added=1 and [T] t=2
    };
    const std::string binary = "\x00\xFF\xFE\x80garbage\x01\r\x00\n"s;
    const std::string tail = "=\x00\n\xC3(\nno newline"s;
    const Case cases[] = {
        {"binary lines", binary + "[S]\nk=old\n" + binary + tail,
         binary + "[S]\nk=new\n" + binary + tail + "\nadded=1\n[T]\nt=2\n"},
        {"crlf and a last line without end", "[S]\r\nk=old\r\n[X]\nx=1",
         "[S]\r\nk=new\r\nadded=1\r\n[X]\nx=1\r\n[T]\r\nt=2\r\n"},
        {"odd UTF-16", "\xFF\xFE" + utf16(u"[S]\r\nk=old\r\n\xD800x\r\n") + "\x41",
         "\xFF\xFE" + utf16(u"[S]\r\nk=new\r\n\xD800x\r\nadded=1\r\n[T]\r\nt=2\r\n") + "\x41"},
        {"UTF-16 big-endian", "\xFE\xFF" + utf16(u"[S]\nk=o\n", true),
         "\xFE\xFF" + utf16(u"[S]\nk=new\nadded=1\n[T]\nt=2\n", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ProfileFile file(dir.write("a.ini", c.before));
        ASSERT_TRUE(file.writeString("S", "k", "new"));
        ASSERT_TRUE(file.writeBool("s", "added", true));
        ASSERT_TRUE(file.writeInteger("T", "t", 2));
        EXPECT_EQ(readFile(file.path()), c.after);
        EXPECT_EQ(file.readString("S", "k", ""), "new");
    }
}

// One document: many writes, one save; the file changes only at the save.
TEST(ProfileDocument, WritesInMemoryAndSavesOnce)
{
    TempDir dir;
    const auto path = dir.write("a.ini", "[S]\nk=old\n");
    auto doc = platform::ProfileDocument::load(path);
    ASSERT_TRUE(doc);
    doc->writeString("S", "k", "new");
    doc->writeInteger("D", "n", 7);
    EXPECT_EQ(doc->readString("S", "k", ""), "new");
    EXPECT_EQ(doc->readInteger("d", "N", 0), 7);
    EXPECT_EQ(readFile(path), "[S]\nk=old\n");

    ASSERT_TRUE(doc->save(path));
    EXPECT_EQ(readFile(path), "[S]\nk=new\n[D]\nn=7\n");
}

// A file that is there but cannot be read reads as empty and is never replaced by a write.
TEST(ProfileFile, AFileThatCannotBeReadGivesDefaultsAndIsNotOverwritten)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "folder.ini");
    EXPECT_FALSE(platform::ProfileDocument::load(dir / "folder.ini"));
    EXPECT_TRUE(platform::ProfileDocument::load(dir / "missing.ini")) << "a missing file is an empty one";
    ProfileFile folder(dir / "folder.ini");
    EXPECT_EQ(folder.readString("S", "k", "default"), "default");
    EXPECT_FALSE(folder.writeString("S", "k", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));
}

#ifndef _WIN32
// Refusing links: a link in the file's place is a file that cannot be read, and the file that it
// points to keeps its bytes; following them (the default) reads through.
TEST(ProfileFile, ALinkIsFollowedOnlyWhereAllowed)
{
    TempDir dir;
    const auto target = dir.write("target.ini", "[S]\nk=secret\n");
    std::filesystem::create_symlink(target, dir / "link.ini");
    EXPECT_FALSE(platform::ProfileDocument::load(dir / "link.ini", platform::Links::kRefuse));
    ProfileFile refusing(dir / "link.ini", platform::Links::kRefuse);
    EXPECT_EQ(refusing.readString("S", "k", "default"), "default");
    EXPECT_FALSE(refusing.writeString("S", "k", "v"));
    EXPECT_EQ(readFile(target), "[S]\nk=secret\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ProfileFile(dir / "link.ini").readString("S", "k", "default"), "secret");
}
#endif

TEST(StrictInteger, AcceptsWhatTheFrameworkConverts)
{
    EXPECT_EQ(platform::parseStrictInteger("5"), 5);
    EXPECT_EQ(platform::parseStrictInteger(" -7"), -7);
    EXPECT_EQ(platform::parseStrictInteger("$10"), 16);
    EXPECT_EQ(platform::parseStrictInteger("0x10"), 16);
    EXPECT_FALSE(platform::parseStrictInteger(""));
    EXPECT_FALSE(platform::parseStrictInteger("5 "));
    EXPECT_FALSE(platform::parseStrictInteger("1.5"));
    EXPECT_FALSE(platform::parseStrictInteger("x"));
    EXPECT_FALSE(platform::parseStrictInteger("--1"));
}

// Every number the programs read goes through one of the two parsers: -G, --length and the debug
// fields through the strict one, the settings file's integers through the profile's.
TEST(IntegerEdges, BothParsersAtTheEdgesOfAnInt)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case {
        const char* text;
        std::optional<int> strict;
        std::optional<int> profile;
    };
    const Case cases[] = {
        {"2147483647", kMax, kMax},
        {"2147483648", std::nullopt, std::nullopt},
        {"+2147483647", kMax, kMax},
        {"-2147483648", kMin, kMin},
        {"-2147483649", std::nullopt, std::nullopt},
        {"0", 0, 0},
        {"-0", 0, 0},
        {"+-1", std::nullopt, std::nullopt},
        {"-+1", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"0x7FFFFFFF", kMax, kMax},
        {"0x80000000", kMin, kMin},
        {"0xFFFFFFFF", -1, -1},
        {"0x100000000", std::nullopt, std::nullopt},
        {"-0x80000000", kMin, std::nullopt},
        {"-0x7FFFFFFF", -kMax, std::nullopt},
        {"-0xFFFFFFFF", 1, std::nullopt},
        {"-0x1", -1, std::nullopt},
        {"$80000000", kMin, std::nullopt},
        {"-$80000000", kMin, std::nullopt},
        {"0x-1", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::parseStrictInteger(c.text), c.strict) << c.text;
        EXPECT_EQ(platform::parseProfileInteger(c.text), c.profile) << c.text;
    }
}

} // namespace
