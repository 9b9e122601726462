#include "widgets/unattended.h"

#include <QGuiApplication>

namespace widgets {

bool nobodyWatches()
{
    return QGuiApplication::platformName() == QStringLiteral("offscreen");
}

Answer UnattendedDialogs::message(QWidget*, const MessageBox& box)
{
    out_ << box.title.toStdString() << ": " << box.text.toStdString() << '\n' << std::flush;
    return box.buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
}

std::optional<QString> UnattendedDialogs::openFile(QWidget*, const FileOpenOptions& options)
{
    out_ << options.title.toStdString() << ": nobody can choose a file, cancelled\n" << std::flush;
    return std::nullopt;
}

} // namespace widgets
