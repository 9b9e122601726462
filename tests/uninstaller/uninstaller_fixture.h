#pragma once
// An uninstaller window over a temporary program folder, with its own current directory and
// dialogs answered from a script.
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "uninstaller/ksv_vornix.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace uninstaller_test {

inline constexpr std::uint32_t kEnglish = 1033;
inline constexpr std::uint32_t kJapanese = 1041;

using Keys = std::vector<std::pair<std::string, std::string>>;

// "[KSVVORNIXSET]" with the keys in order.
std::string settings(const Keys& keys);
QStringList memoLines(const QPlainTextEdit& memo);
QStringList comboItems(const QComboBox& combo);

class UninstallerTest : public testing::Test {
protected:
    UninstallerTest();
    ~UninstallerTest() override;

    void writeSettings(const std::string& fileName, const std::string& bytes);
    // A stand-in for the uninstall tool in bin/ that records its runs and ends with exitCode.
    void installStandInTool(int exitCode = 0);
    // The stand-in's runs in order, each its arguments in brackets ("[0403][6014][-l]").
    std::vector<std::string> toolCalls() const;
    // The working folder of each run.
    std::vector<std::filesystem::path> toolFolders() const;
    // The window of a program in `folder` (default: programFolder).
    uninstaller::TForm1& openWindow(std::uint32_t lcid = kEnglish, const std::filesystem::path& folder = {});
    void select(int index);
    void pressUninstall();

    testing_support::TempDir programFolder_;
    testing_support::TempDir workFolder_; // the current directory while the test runs
    testing_support::ScriptedDialogs dialogs_;
    std::unique_ptr<uninstaller::TForm1> window_;

private:
    std::filesystem::path previousDirectory_;
};

} // namespace uninstaller_test
