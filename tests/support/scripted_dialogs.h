#pragma once
// Dialogs answered from a script: each message box takes the next queued answer (or the
// default), each file dialog the next queued path; everything shown is recorded.
#include "widgets/dialogs.h"

#include <deque>
#include <optional>
#include <vector>

namespace testing_support {

class ScriptedDialogs final : public widgets::Dialogs {
public:
    widgets::Answer message(QWidget* owner, const widgets::MessageBox& box) override;
    std::optional<QString> openFile(QWidget* owner, const widgets::FileOpenOptions& options) override;

    void queueAnswer(widgets::Answer answer) { answers_.push_back(answer); }
    // No path: the user cancels that dialog.
    void queueFile(const std::optional<QString>& path) { files_.push_back(path.value_or(QString())); }
    // Makes the next file dialog fail as if showing it raised an exception.
    void failNextFileDialog() { failFileDialog_ = true; }

    std::vector<widgets::MessageBox> shown;
    std::vector<widgets::FileOpenOptions> fileDialogs;

private:
    std::deque<widgets::Answer> answers_;
    std::deque<QString> files_; // a null string stands for a cancel
    bool failFileDialog_ = false;
};

} // namespace testing_support
