// TZN_RMQ417: the RMQ-417 board configurator.
#include "configurator/cli/board_list.h"
#include "configurator/cli/command_line.h"
#include "configurator/window/main_window.h"
#include "d2xx/backend.h"
#include "platform/clock.h"
#include "platform/settings_location.h"
#include "platform/system.h"
#include "widgets/dialogs.h"
#include "widgets/offscreen.h"
#include "widgets/qt_text.h"
#include "widgets/translation.h"
#include "widgets/unattended.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kStartFailed = rmq417::code(rmq417::ExitStatus::Failure);
constexpr const char* kSettingsFolderName = "rmq417";

std::vector<std::string> parametersOf(int argc, char** argv)
{
    return {argv + std::min(argc, 1), argv + argc};
}

QtMessageHandler qtDefaultHandler = nullptr;

// Until the window exists, a fatal Qt message (no platform plugin, a display that cannot be
// reached) ends the program as a failed start instead of aborting it.
void failStartOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        qtDefaultHandler(type, context, message);
        return;
    }
    std::cerr << "TZN_RMQ417: " << utf8(message) << std::endl;
    std::_Exit(kStartFailed);
}

} // namespace

int main(int argc, char** argv)
{
    // Taken before Qt removes the parameters it knows ("-style", "-reverse", ...) from argv.
    const rmq417::CommandLine commandLine = rmq417::parseCommandLine(parametersOf(argc, argv));
    const std::filesystem::path programFolder = platform::programFolder();
    const platform::SettingsLocation settings = TForm1::SettingsIn(
        programFolder, platform::userSettingsFolder(kSettingsFolderName), platform::isInstalledCopy(programFolder));
    if (commandLine.extensions.help) {
        rmq417::printUsage(std::cout, settings.writePath());
        return rmq417::code(rmq417::ExitStatus::Success);
    }
    if (commandLine.extensions.version) {
        rmq417::printVersion(std::cout);
        return rmq417::code(rmq417::ExitStatus::Success);
    }
    rmq417::reportIgnored(std::cerr, commandLine);

    platform::Clock& clock = platform::systemClock();
    const d2xx::DriverChoice choice = d2xx::createDriverFromEnvironment(clock);
    if (!choice.driver) {
        std::cerr << "TZN_RMQ417: " << choice.error << '\n';
        return kStartFailed;
    }

    if (commandLine.extensions.list)
        return rmq417::listBoards(*choice.driver, std::cout, std::cerr);

    widgets::useOffscreenWithoutDisplay();
    qtDefaultHandler = qInstallMessageHandler(failStartOnFatal);
    QApplication app(argc, argv);
    widgets::loadQtTranslation(platform::userDefaultLcid());
    QApplication::setApplicationName(QStringLiteral("TZN_RMQ417"));
    widgets::RunDialogs run;
    widgets::Dialogs& dialogs = run.dialogs();
    try {
        ConfiguratorServices services{dialogs, *choice.driver, clock, settings, commandLine};
        services.unattended = run.unattended();
        TForm1 form(std::move(services));
        form.show();
        qInstallMessageHandler(qtDefaultHandler);
        QApplication::exec();
        return form.ExitCode();
    } catch (const std::exception& error) {
        widgets::showException(dialogs, nullptr, error);
    } catch (...) {
        widgets::showException(dialogs, nullptr, std::runtime_error(""));
    }
    return kStartFailed;
}
