// ksv_vornix_v3: entry of the driver uninstaller.
#include "common/driver_program.h"
#include "uninstaller/ksv_vornix.h"
#include "widgets/offscreen.h"
#include "widgets/qt_text.h"
#include "widgets/translation.h"
#include "widgets/unattended.h"

#include <QApplication>

int main(int argc, char** argv)
{
    widgets::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    widgets::loadQtTranslation(platform::userDefaultLcid());
    QApplication::setApplicationName(qtext(uninstaller::kApplicationTitle));
    widgets::RunDialogs run;
    widgets::Dialogs& dialogs = run.dialogs();
    int exitCode = 0;
    widgets::runGuarded(dialogs, nullptr, [&] {
        uninstaller::TForm1 form(dialogs);
        if (form.terminationRequested() || run.leaveWindowUnused("ksv_vornix_v3"))
            return;
        form.show();
        exitCode = QApplication::exec();
    });
    return exitCode;
}
