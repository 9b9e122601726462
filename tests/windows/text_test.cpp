// Conversions at the ANSI boundary in the Japanese code page (932), and files and the program
// folder under names that are not ASCII.
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/system.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const std::string kQuestion = "終了しますか?";
const std::u16string kQuestionUtf16 = u"\u7d42\u4e86\u3057\u307e\u3059\u304b?";
const std::string kQuestionCp932 = "\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb7\x82\xa9?";

TEST(WindowsText, JapaneseTextConvertsBetweenUtf8AndUtf16)
{
    EXPECT_EQ(platform::utf8ToUtf16(kQuestion), kQuestionUtf16);
    EXPECT_EQ(platform::utf16ToUtf8(kQuestionUtf16), kQuestion);
}

TEST(WindowsText, JapaneseTextConvertsToAndFromTheAnsiCodePage)
{
    if (GetACP() != 932)
        GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 932 (run with LC_ALL=ja_JP.UTF-8)";
    EXPECT_EQ(platform::utf16ToAnsi(kQuestionUtf16), kQuestionCp932);
    EXPECT_EQ(platform::ansiToUtf16(kQuestionCp932), kQuestionUtf16);
}

TEST(WindowsText, SettingsFileInAFolderWithAJapaneseNameKeepsJapaneseValues)
{
    testing_support::TempDir dir;
    const std::filesystem::path folder = dir.path() / platform::pathFromUtf8("設定フォルダ");
    std::filesystem::create_directories(folder);
    platform::ProfileFile profile(folder / platform::pathFromUtf8("設定.ini"));
    ASSERT_TRUE(profile.writeString("Command", "File", "デザイン.bit"));
    EXPECT_EQ(profile.readString("Command", "File", ""), "デザイン.bit");
    EXPECT_TRUE(std::filesystem::exists(folder / L"\u8a2d\u5b9a.ini"));
}

TEST(WindowsText, ProgramFolderIsTheFolderOfTheRunningProgram)
{
    wchar_t module[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0U);
    EXPECT_EQ(platform::programPath(), std::filesystem::path(module));
    EXPECT_EQ(platform::programFolder(), std::filesystem::path(module).parent_path());
    EXPECT_EQ(platform::programPath().filename(), "windows_tests.exe");
}

// The system's own text, in the user's language, as UTF-8 (the standard library gives it in the ANSI
// code page) and without the closing line break.
TEST(WindowsText, SystemErrorMessagesAreTheSystemsOwnTexts)
{
    for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION}}) {
        SCOPED_TRACE(code);
        wchar_t text[512] = {};
        ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 512, nullptr),
                  0U);
        std::u16string expected(reinterpret_cast<const char16_t*>(text));
        while (!expected.empty() && (expected.back() == u'\r' || expected.back() == u'\n'))
            expected.pop_back();
        EXPECT_EQ(platform::systemErrorMessage(static_cast<int>(code)), platform::utf16ToUtf8(expected));
        EXPECT_FALSE(expected.empty());
    }
    EXPECT_EQ(platform::systemErrorMessage(0x2FFFFFFF), "system error 805306367") << "a code without a text";
}

} // namespace
