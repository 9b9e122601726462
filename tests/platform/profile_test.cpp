#include "platform/convert.h"
#include "platform/profile.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(readFile(file.path()), "[Option]\nSave Setting (ini file)=1\n");

    ProfileFile nowhere(dir / "no-such-folder" / "x.ini");
    EXPECT_FALSE(nowhere.writeString("S", "k", "v"));
}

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

} // namespace
