#pragma once
// Runs that nobody watches. On the offscreen platform nobody can see or answer a box: each one
// writes its title and text to a stream (standard error) and takes at once the answer that lets
// the run go on.
#include "widgets/dialogs.h"

#include <ostream>
#include <string_view>

namespace widgets {

// True on the offscreen platform. Call once the application object exists.
bool nobodyWatches();

class UnattendedDialogs final : public Dialogs {
public:
    explicit UnattendedDialogs(std::ostream& out) : out_(out) {}
    // Yes for a question, OK for every other box.
    Answer message(QWidget* owner, const MessageBox& box) override;
    // Nobody picks a file: cancelled.
    std::optional<QString> openFile(QWidget* owner, const FileOpenOptions& options) override;

private:
    std::ostream& out_;
};

// The dialogs of a program's run: Qt's boxes, or on the offscreen platform lines on standard
// error. Create it once the application object exists.
class RunDialogs {
public:
    RunDialogs();
    Dialogs& dialogs() { return unattended_ ? static_cast<Dialogs&>(answered_) : shown_; }
    bool unattended() const { return unattended_; }
    // A window that only a person can use is not run where nobody watches: true then, after a
    // line on standard error that says so.
    bool leaveWindowUnused(std::string_view program);

private:
    bool unattended_;
    QtDialogs shown_;
    UnattendedDialogs answered_;
};

} // namespace widgets
