// SETUP_KSV: entry of the driver installer.
#include "common/driver_program.h"
#include "installer/setup.h"
#include "widgets/offscreen.h"
#include "widgets/translation.h"
#include "widgets/unattended.h"

#include <QApplication>

int main(int argc, char** argv)
{
    widgets::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    widgets::loadQtTranslation(platform::userDefaultLcid());
    widgets::RunDialogs run;
    widgets::Dialogs& dialogs = run.dialogs();
    int exitCode = 0;
    widgets::runGuarded(dialogs, nullptr, [&] {
        installer::TForm1 form(dialogs);
        if (run.leaveWindowUnused("SETUP_KSV"))
            return;
        form.show();
        exitCode = QApplication::exec();
    });
    return exitCode;
}
