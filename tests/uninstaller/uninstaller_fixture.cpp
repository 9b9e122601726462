#include "tests/uninstaller/uninstaller_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fstream>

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
    std::filesystem::current_path(workFolder.path());
}

UninstallerTest::~UninstallerTest()
{
    window.reset();
    std::filesystem::current_path(previousDirectory_);
}

void UninstallerTest::writeSettings(const std::string& fileName, const std::string& bytes)
{
    programFolder.write(fileName, bytes);
}

void UninstallerTest::installStandInTool()
{
    const auto calls = programFolder / "calls.txt";
    const auto tool = programFolder.write("bin/CDMUninstaller_v14.exe",
                                          "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" +
                                              calls.string() + "'\necho >> '" + calls.string() + "'\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
}

std::vector<std::string> UninstallerTest::toolCalls() const
{
    std::vector<std::string> lines;
    std::ifstream in(programFolder / "calls.txt");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

uninstaller::TForm1& UninstallerTest::openWindow(std::uint32_t lcid, const std::filesystem::path& folder)
{
    platform::OsRecord record;
    record.name = "Windows 10";
    record.platform = platform::OsPlatform::Windows;
    record.platformName = "Windows";
    record.architecture = platform::OsArchitecture::IntelX64;
    window = std::make_unique<uninstaller::TForm1>(
        dialogs, common::HostSystem{folder.empty() ? programFolder.path() : folder, lcid, record});
    return *window;
}

void UninstallerTest::select(int index)
{
    window->ComboBox_Product->setCurrentIndex(index);
}

void UninstallerTest::pressUninstall()
{
    window->CheckBox_RemoveCheck->setChecked(true);
    window->Button_CleanStart->click();
}

} // namespace uninstaller_test
