// The settings file, beside the executable or in the user's own folder (SettingsLocation).
// Sections and keys are the captions of the tab and of the control that a value belongs to,
// taken at run time; "Channel" is the one literal key.
#include "configurator/window/main_window.h"
#include "platform/convert.h"
#include "platform/profile.h"
#include "widgets/labeled_edit.h"
#include "widgets/qt_text.h"

#include <QCheckBox>
#include <QTabWidget>

#include <optional>
#include <stdexcept>
#include <system_error>

namespace {

constexpr const char* kChannelKey = "Channel";
// Set by hand: no control shows it, and a save keeps the line as it is.
constexpr const char* kSkipUnchangedKey = "SkipUnchanged";
constexpr const char* kPipelineKey = "Pipeline";
constexpr int kDefaultRomStatusCheckLoop = 100;

std::string keyOf(const QCheckBox* box)
{
    return utf8(box->text());
}
std::string keyOf(const widgets::LabeledEdit* edit)
{
    return utf8(edit->labelText());
}

// The ini class's write error.
std::runtime_error writeErrorFor(const std::filesystem::path& file)
{
    return std::runtime_error(file.string() + " に書き込めません");
}

// Collects the values in memory and puts them into the file in one replace. A failure between
// two values (a strict conversion) still saves the values before it, as writing them one by one
// would; a file that cannot be written raises the ini class's write error.
class SettingsWriter {
public:
    explicit SettingsWriter(std::filesystem::path path)
        : path_(std::move(path)), ini_(platform::ProfileDocument::load(path_))
    {
    }

    void string(const std::string& section, const std::string& key, const QString& value)
    {
        document().writeString(section, key, utf8(value));
    }
    void integer(const std::string& section, const std::string& key, int value)
    {
        document().writeInteger(section, key, value);
    }
    void boolean(const std::string& section, const std::string& key, bool value)
    {
        document().writeBool(section, key, value);
    }

    template <typename Work>
    void saveAfter(Work work)
    {
        try {
            work();
        } catch (...) {
            save();
            throw;
        }
        save();
    }

private:
    // A file that is there but cannot be read is not replaced: it would lose its other lines.
    platform::ProfileDocument& document()
    {
        if (!ini_)
            throw writeError();
        return *ini_;
    }
    void save() const
    {
        if (!ini_ || !ini_->save(path_))
            throw writeError();
    }
    std::runtime_error writeError() const { return writeErrorFor(path_); }

    std::filesystem::path path_;
    std::optional<platform::ProfileDocument> ini_;
};

} // namespace

platform::SettingsLocation TForm1::settingsIn(std::filesystem::path programFolder, std::filesystem::path userFolder,
                                              bool installed)
{
    return {std::move(programFolder), std::move(userFolder), utf8(settingsFileName()), installed};
}

std::filesystem::path TForm1::settingsPath() const
{
    return settingsLocation().writePath();
}

std::string TForm1::sectionOf(const QWidget* tab) const
{
    return utf8(PageControl_MainMenu->tabText(PageControl_MainMenu->indexOf(tab)));
}

void TForm1::LoadIniSetting()
{
    // A file that cannot be read gives every default, as a missing one does.
    const auto ini =
        platform::ProfileDocument::load(settingsLocation().readPath()).value_or(platform::ProfileDocument());
    const std::string command = sectionOf(TabSheet_Main);
    const std::string option = sectionOf(TabSheet_Option);

    LabeledEdit_Dir->setText(qtext(ini.readString(command, keyOf(LabeledEdit_Dir), "")));
    LabeledEdit_File->setText(qtext(ini.readString(command, keyOf(LabeledEdit_File), "")));
    CheckBox_UseDefaultPortDesc->setChecked(ini.readBool(option, keyOf(CheckBox_UseDefaultPortDesc), true));
    // The saved channel only joins the list behind the default description, which stays selected.
    ComboBox_Port->addItem(CheckBox_UseDefaultPortDesc->isChecked() ? DefaultPortDesc
                                                                    : qtext(ini.readString(option, kChannelKey, "")));
    ComboBox_Port->setCurrentIndex(0);
    CheckBox_SaveSetting->setChecked(ini.readBool(option, keyOf(CheckBox_SaveSetting), true));
    CheckBox_ShowSystemMessage->setChecked(ini.readBool(option, keyOf(CheckBox_ShowSystemMessage), false));
    skipUnchanged = ini.readBool(option, kSkipUnchangedKey, false);
    pipeline = ini.readBool(option, kPipelineKey, false);
    const int loops =
        ini.readInteger(sectionOf(TabSheet_DEBUG), keyOf(LabeledEdit_RomStatusCheckLoop), kDefaultRomStatusCheckLoop);
    LabeledEdit_RomStatusCheckLoop->setText(QString::number(loops));
}

void TForm1::SaveIniSetting()
{
    const platform::SettingsLocation& location = settingsLocation();
    const std::filesystem::path path = location.writePath();
    if (path.empty()) // an installed copy whose user has no folder of their own
        throw writeErrorFor(location.fileName);
    if (path != location.besideProgram()) {
        std::error_code failed; // shows as the write error below
        std::filesystem::create_directories(path.parent_path(), failed);
    }
    SettingsWriter ini(path);
    const std::string command = sectionOf(TabSheet_Main);
    const std::string option = sectionOf(TabSheet_Option);
    const bool save = CheckBox_SaveSetting->isChecked();

    ini.saveAfter([&] {
        ini.boolean(option, keyOf(CheckBox_SaveSetting), save);
        if (!save)
            return;
        ini.string(command, keyOf(LabeledEdit_Dir), LabeledEdit_Dir->text());
        ini.string(command, keyOf(LabeledEdit_File), LabeledEdit_File->text());
        ini.boolean(option, keyOf(CheckBox_UseDefaultPortDesc), CheckBox_UseDefaultPortDesc->isChecked());
        ini.boolean(option, keyOf(CheckBox_SaveSetting), save);
        ini.boolean(option, keyOf(CheckBox_ShowSystemMessage), CheckBox_ShowSystemMessage->isChecked());
        ini.integer(sectionOf(TabSheet_DEBUG), keyOf(LabeledEdit_RomStatusCheckLoop),
                    platform::strictToInt(utf8(LabeledEdit_RomStatusCheckLoop->text())));
        if (!CheckBox_UseDefaultPortDesc->isChecked())
            ini.string(option, kChannelKey, channelText());
    });
}
