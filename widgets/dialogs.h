#pragma once
// Message boxes and the file-open dialog behind one interface: the programs show Qt's dialogs,
// tests answer from a script and record what was shown.
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QWidget;

namespace widgets {

enum class Buttons { kOk, kYesNo, kOkCancel };
enum class Icon { kNone, kInformation, kWarning, kError, kQuestion };
enum class Answer { kOk, kYes, kNo, kCancel };

struct MessageBox {
    QString text;
    QString title;
    Buttons buttons = Buttons::kOk;
    Icon icon = Icon::kNone;
};

struct FileOpenOptions {
    QString title;
    QString filter; // "Description (*.ext)|*.ext|All files (*.*)|*.*"
    bool fileMustExist = true;
    bool hideReadOnly = true;
    bool keepCurrentDirectory = true;
    bool resizable = true;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message box owned by owner; the answer of the button that closed it.
    virtual Answer message(QWidget* owner, const MessageBox& box) = 0;
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<QString> openFile(QWidget* owner, const FileOpenOptions& options) = 0;
};

// The Qt box that QtDialogs shows for `box`, not yet shown.
std::unique_ptr<QMessageBox> makeQtMessageBox(QWidget* owner, const MessageBox& box);

class QtDialogs final : public Dialogs {
public:
    Answer message(QWidget* owner, const MessageBox& box) override;
    std::optional<QString> openFile(QWidget* owner, const FileOpenOptions& options) override;
};

// The exception display: a message box with the exception's text, titled with the
// application's name. An event handler that lets an exception out runs through this and the
// event loop goes on.
void showException(Dialogs& dialogs, QWidget* owner, const std::exception& error);
void runGuarded(Dialogs& dialogs, QWidget* owner, const std::function<void()>& handler);

// "Text (*.a)|*.a|All (*.*)|*.*" as Qt name filters: "Text (*.a)", "All (*.*)".
QStringList nameFiltersFromPairs(const QString& filter);

} // namespace widgets
