#pragma once
// Runs that nobody watches. On the offscreen platform nobody can see or answer a box: each one
// writes its title and text to a stream (standard error) and takes at once the answer that lets
// the run go on.
#include "widgets/dialogs.h"

#include <ostream>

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

} // namespace widgets
