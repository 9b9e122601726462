#include "widgets/dialogs.h"
#include "widgets/qt_text.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <stdexcept>

namespace widgets {

namespace {

QMessageBox::StandardButtons standardButtons(Buttons buttons)
{
    switch (buttons) {
    case Buttons::kYesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case Buttons::kOkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::kOk:
        break;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon qtIcon(Icon icon)
{
    switch (icon) {
    case Icon::kInformation:
        return QMessageBox::Information;
    case Icon::kWarning:
        return QMessageBox::Warning;
    case Icon::kError:
        return QMessageBox::Critical;
    case Icon::kQuestion:
        return QMessageBox::Question;
    case Icon::kNone:
        break;
    }
    return QMessageBox::NoIcon;
}

Answer answerOf(int button, Buttons buttons)
{
    switch (button) {
    case QMessageBox::Yes:
        return Answer::kYes;
    case QMessageBox::No:
        return Answer::kNo;
    case QMessageBox::Ok:
        return Answer::kOk;
    default:
        break;
    }
    // Closed by Esc or the close box: the box's "negative" answer.
    return buttons == Buttons::kYesNo ? Answer::kNo : buttons == Buttons::kOk ? Answer::kOk : Answer::kCancel;
}

} // namespace

std::unique_ptr<QMessageBox> makeQtMessageBox(QWidget* owner, const MessageBox& box)
{
    return std::make_unique<QMessageBox>(qtIcon(box.icon), box.title, box.text, standardButtons(box.buttons), owner);
}

Answer QtDialogs::message(QWidget* owner, const MessageBox& box)
{
    const std::unique_ptr<QMessageBox> dialog = makeQtMessageBox(owner, box);
    return answerOf(dialog->exec(), box.buttons);
}

std::optional<QString> QtDialogs::openFile(QWidget* owner, const FileOpenOptions& options)
{
    QFileDialog dialog(owner, options.title);
    dialog.setNameFilters(nameFiltersFromPairs(options.filter));
    dialog.setFileMode(options.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(options.resizable);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void showException(Dialogs& dialogs, QWidget* owner, const std::exception& error)
{
    dialogs.message(owner, {qtext(error.what()), QApplication::applicationName(), Buttons::kOk, Icon::kError});
}

void runGuarded(Dialogs& dialogs, QWidget* owner, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        showException(dialogs, owner, error);
    } catch (...) {
        showException(dialogs, owner, std::runtime_error(""));
    }
}

QStringList nameFiltersFromPairs(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        result << parts[i];
    return result;
}

} // namespace widgets
