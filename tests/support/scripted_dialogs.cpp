#include "tests/support/scripted_dialogs.h"

#include <stdexcept>

namespace testing_support {

widgets::Answer ScriptedDialogs::message(QWidget*, const widgets::MessageBox& box)
{
    shown.push_back(box);
    if (answers_.empty())
        return box.buttons == widgets::Buttons::kYesNo ? widgets::Answer::kYes : widgets::Answer::kOk;
    const widgets::Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::openFile(QWidget*, const widgets::FileOpenOptions& options)
{
    fileDialogs.push_back(options);
    if (failFileDialog_) {
        failFileDialog_ = false;
        throw std::runtime_error("file dialog failed");
    }
    if (files_.empty())
        return std::nullopt;
    const QString path = files_.front();
    files_.pop_front();
    if (path.isNull())
        return std::nullopt;
    return path;
}

} // namespace testing_support
