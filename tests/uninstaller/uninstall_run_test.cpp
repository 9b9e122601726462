// Uninstall runs against a stand-in tool that records its arguments.
#include "tests/uninstaller/uninstaller_fixture.h"

#include "platform/process.h"
#include "platform/system.h"

#include <QPlainTextEdit>

#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace uninstaller_test {
namespace {

using testing::ElementsAre;
namespace fs = std::filesystem;

const Keys kProducts = {
    {"NAME_ALL1", "All products"}, {"VID_ALL1", "ALL"},  {"PID_ALL1", "ALL"},      {"NAME_JEB1", "Board A"},
    {"VID_JEB1", "0403"},          {"PID_JEB1", "6014"}, {"NAME_JEB2", "Board B"}, {"PID_JEB2", "6015"},
};
constexpr int kBoardA = 2;
constexpr int kAllProductsAtHead = 1;

// The system's error when a folder is deleted as a file.
#ifdef _WIN32
constexpr int kFolderDeletedAsFile = ERROR_ACCESS_DENIED;
#else
constexpr int kFolderDeletedAsFile = EISDIR;
#endif

class UninstallRun : public UninstallerTest {
protected:
    uninstaller::TForm1& openProducts(std::uint32_t lcid = kEnglish)
    {
        writeSettings("setting_en.ini", settings(kProducts));
        return openWindow(lcid);
    }
    void writeLog(const char* name) { workFolder_.write(name, "log"); }
    bool inWorkFolder(const char* name) const { return fs::exists(workFolder_ / name); }
};

TEST_F(UninstallRun, SingleRunReportsThreeLinesAndCleansUpTheToolLogs)
{
    installStandInTool();
    writeLog("log_1.txt");
    writeLog("log_2.txt");
    writeLog("log.txt");
    const fs::path accented = workFolder_.path() / u8"log_\u00e4.txt"; // beyond many ANSI code pages
    std::ofstream(accented) << "log";
    auto& form = openProducts();
    select(kBoardA);
    pressUninstall();

    EXPECT_THAT(toolCalls(), ElementsAre("[0403][6014][-l]"));
    EXPECT_THAT(toolFolders(), ElementsAre(workFolder_.path())); // the uninstaller's current folder
    EXPECT_THAT(memoLines(*form.Memo_Report),
                ElementsAre("CDMUninstaller_v14.exe 0403 6014 -l", "Waiting for the end of the process...",
                            "The process has been completed."));
    ASSERT_EQ(dialogs_.shown.size(), 2U);
    EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("Board A (VID:0403, PID:6014) is uninstalled."));
    EXPECT_EQ(dialogs_.shown[0].title, QStringLiteral("Confirmation"));
    EXPECT_EQ(dialogs_.shown[0].buttons, widgets::Buttons::kYesNo);
    EXPECT_EQ(dialogs_.shown[1].text, QStringLiteral("The process has been completed"));
    EXPECT_EQ(dialogs_.shown[1].title, QStringLiteral("Complete"));
    EXPECT_FALSE(inWorkFolder("log_1.txt"));
    EXPECT_FALSE(inWorkFolder("log_2.txt"));
    EXPECT_FALSE(fs::exists(accented));
    EXPECT_TRUE(inWorkFolder("log.txt"));
}

// The tool's exit code is not looked at: a tool that fails still lets every product run, and the
// run completes.
TEST_F(UninstallRun, AllProductsRunSkipsAllAndPromptEntriesAndKeepsAnEmptyVid)
{
    installStandInTool(1);
    auto& form = openProducts();
    select(kAllProductsAtHead);
    pressUninstall();

    EXPECT_EQ(dialogs_.shown.at(0).text, QStringLiteral("USB driver of all products is uninstalled."));
    EXPECT_THAT(toolCalls(), ElementsAre("[0403][6014][-l]", "[][6015][-l]"));
    EXPECT_THAT(memoLines(*form.Memo_Report),
                ElementsAre("Board A:CDMUninstaller_v14.exe 0403 6014 -l", "Board B:CDMUninstaller_v14.exe  6015 -l",
                            "The process has been completed."));
    EXPECT_EQ(dialogs_.shown.back().title, QStringLiteral("Complete"));
}

TEST_F(UninstallRun, NoAnswerRunsNothing)
{
    installStandInTool();
    auto& form = openProducts();
    select(kAllProductsAtHead);
    dialogs_.queueAnswer(widgets::Answer::kNo);
    pressUninstall();
    EXPECT_TRUE(toolCalls().empty());
    EXPECT_TRUE(form.Memo_Report->toPlainText().isEmpty());
}

TEST_F(UninstallRun, PromptSelectedAsksForAProduct)
{
    installStandInTool();
    openProducts();
    pressUninstall();
    ASSERT_EQ(dialogs_.shown.size(), 1U);
    EXPECT_EQ(dialogs_.shown[0].text, QStringLiteral("Select the model"));
    EXPECT_EQ(dialogs_.shown[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(toolCalls().empty());
}

TEST_F(UninstallRun, MissingToolShowsTheSystemErrorAndStopsWithoutCleanUp)
{
    fs::create_directories(programFolder_ / "bin");
    writeLog("log_1.txt");
    auto& form = openProducts();
    for (const int entry : {kBoardA, kAllProductsAtHead}) {
        dialogs_.shown.clear();
        select(entry);
        pressUninstall();
        ASSERT_EQ(dialogs_.shown.size(), 2U) << entry; // the confirmation, then the failure
        EXPECT_EQ(dialogs_.shown[1].text, QStringLiteral("failed to CreateProcess(). rVal=0 LE=2"));
        EXPECT_EQ(dialogs_.shown[1].title, QStringLiteral("警告"));
        EXPECT_EQ(dialogs_.shown[1].icon, widgets::Icon::kWarning);
    }
    EXPECT_THAT(memoLines(*form.Memo_Report),
                ElementsAre("CDMUninstaller_v14.exe 0403 6014 -l", "Board A:CDMUninstaller_v14.exe 0403 6014 -l"));
    EXPECT_TRUE(inWorkFolder("log_1.txt"));
}

// The tool's manifest asks for the administrator's rights: its first start answers that it
// needs them, and the tool is started again through the consent prompt, in both languages.
TEST_F(UninstallRun, ToolThatNeedsRightsIsStartedThroughTheConsentPrompt)
{
    installStandInTool();
    writeSettings("setting.ini", settings(kProducts));
    struct Case {
        std::uint32_t lcid;
        int consent; // the elevated start's answer: 0 given, 1223 refused
    };
    for (const Case& run : {Case{kEnglish, 0}, Case{kJapanese, 0}, Case{kEnglish, platform::kStartCancelled},
                            Case{kJapanese, platform::kStartCancelled}}) {
        SCOPED_TRACE(testing::Message() << run.lcid << " consent answer " << run.consent);
        std::vector<bool> starts; // elevated or not, in order
        platform::answerStartsWith([&](bool elevated) {
            starts.push_back(elevated);
            return elevated ? run.consent : platform::kElevationRequired;
        });
        const std::size_t runsBefore = toolCalls().size();
        dialogs_.shown.clear();
        auto& form = openProducts(run.lcid);
        select(kBoardA);
        pressUninstall();
        platform::answerStartsWith({});

        EXPECT_THAT(starts, ElementsAre(false, true));
        ASSERT_EQ(dialogs_.shown.size(), 2U); // the confirmation, then the completion or the failure
        if (run.consent == 0) {
            EXPECT_EQ(toolCalls().size(), runsBefore + 1);
            EXPECT_EQ(toolCalls().back(), "[0403][6014][-l]");
            EXPECT_EQ(toolFolders().back(), workFolder_.path());
            EXPECT_NE(dialogs_.shown[1].icon, widgets::Icon::kWarning);
        } else {
            EXPECT_EQ(toolCalls().size(), runsBefore);
            EXPECT_EQ(dialogs_.shown[1].text, QStringLiteral("failed to CreateProcess(). rVal=0 LE=1223"));
            EXPECT_EQ(dialogs_.shown[1].icon, widgets::Icon::kWarning);
        }
        EXPECT_EQ(memoLines(*form.Memo_Report).size(), run.consent == 0 ? 3 : 1);
    }
}

TEST_F(UninstallRun, LogThatCannotBeDeletedIsReportedAndTheCleanUpGoesOn)
{
    installStandInTool();
    writeLog("log_1.txt");
    fs::create_directory(workFolder_ / "log_15.txt"); // deleting a folder as a file fails
    writeLog("LOG_2.TXT");
    openProducts();
    select(kBoardA);
    pressUninstall();

    ASSERT_EQ(dialogs_.shown.size(), 3U);
    EXPECT_EQ(dialogs_.shown[1].text, QString::fromStdString(platform::systemErrorMessage(kFolderDeletedAsFile)));
    EXPECT_EQ(dialogs_.shown[1].title, QStringLiteral("KSV VORNIX"));
    EXPECT_EQ(dialogs_.shown[2].title, QStringLiteral("Complete"));
    EXPECT_FALSE(inWorkFolder("log_1.txt"));
    EXPECT_FALSE(inWorkFolder("LOG_2.TXT"));
    EXPECT_TRUE(inWorkFolder("log_15.txt"));
}

} // namespace
} // namespace uninstaller_test
