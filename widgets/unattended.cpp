#include "widgets/unattended.h"

#include <QGuiApplication>

#include <iostream>

namespace widgets {

bool nobodyWatches()
{
    return QGuiApplication::platformName() == QStringLiteral("offscreen");
}

Answer UnattendedDialogs::message(QWidget*, const MessageBox& box)
{
    out_ << box.title.toStdString() << ": " << box.text.toStdString() << '\n' << std::flush;
    return box.buttons == Buttons::kYesNo ? Answer::kYes : Answer::kOk;
}

std::optional<QString> UnattendedDialogs::openFile(QWidget*, const FileOpenOptions& options)
{
    out_ << options.title.toStdString() << ": nobody can choose a file, cancelled\n" << std::flush;
    return std::nullopt;
}

// Both dialog objects are built in either case; the flag, fixed here, selects one.
RunDialogs::RunDialogs() : unattended_(nobodyWatches()), answered_(std::cerr) {}

bool RunDialogs::leaveWindowUnused(std::string_view program)
{
    if (unattended_)
        std::cerr << program << ": no display: the window needs a person, so nothing was done\n" << std::flush;
    return unattended_;
}

} // namespace widgets
