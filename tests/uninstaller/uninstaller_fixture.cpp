#include "tests/uninstaller/uninstaller_fixture.h"

#include "tests/support/recording_program.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace uninstaller_test {

std::string settings(const Keys& keys)
{
    std::string text = "[KSVVORNIXSET]\n";
    for (const auto& [key, value] : keys)
        text += key + "=" + value + "\n";
    return text;
}

QStringList memoLines(const QPlainTextEdit& memo)
{
    return memo.toPlainText().split(QLatin1Char('\n'));
}

QStringList comboItems(const QComboBox& combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}

UninstallerTest::UninstallerTest() : previousDirectory_(std::filesystem::current_path())
{
    std::filesystem::current_path(workFolder_.path());
}

UninstallerTest::~UninstallerTest()
{
    window_.reset();
    std::filesystem::current_path(previousDirectory_);
}

void UninstallerTest::writeSettings(const std::string& fileName, const std::string& bytes)
{
    programFolder_.write(fileName, bytes);
}

namespace {

std::filesystem::path toolPath(const testing_support::TempDir& programFolder)
{
    return programFolder / "bin" / "CDMUninstaller_v14.exe";
}

} // namespace

void UninstallerTest::installStandInTool(int exitCode)
{
    testing_support::placeRecordingProgram(toolPath(programFolder_), exitCode);
}

std::vector<std::string> UninstallerTest::toolCalls() const
{
    std::vector<std::string> calls;
    for (const testing_support::RecordedRun& run : testing_support::recordedRuns(toolPath(programFolder_))) {
        std::string call;
        for (const std::string& argument : run.arguments)
            call += "[" + argument + "]";
        calls.push_back(call);
    }
    return calls;
}

std::vector<std::filesystem::path> UninstallerTest::toolFolders() const
{
    std::vector<std::filesystem::path> folders;
    for (const testing_support::RecordedRun& run : testing_support::recordedRuns(toolPath(programFolder_)))
        folders.push_back(run.folder);
    return folders;
}

uninstaller::TForm1& UninstallerTest::openWindow(std::uint32_t lcid, const std::filesystem::path& folder)
{
    platform::OsRecord record;
    record.name = "Windows 10";
    record.platform = platform::OsPlatform::kWindows;
    record.platformName = "Windows";
    record.architecture = platform::OsArchitecture::kIntelX64;
    window_ = std::make_unique<uninstaller::TForm1>(
        dialogs_, common::HostSystem{folder.empty() ? programFolder_.path() : folder, lcid, record});
    return *window_;
}

void UninstallerTest::select(int index)
{
    window_->ComboBox_Product->setCurrentIndex(index);
}

void UninstallerTest::pressUninstall()
{
    window_->CheckBox_RemoveCheck->setChecked(true);
    window_->Button_CleanStart->click();
}

} // namespace uninstaller_test
