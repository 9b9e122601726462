// TZN_RMQ417: the RMQ-417 board configurator.
#include "configurator/cli/command_line.h"
#include "configurator/window/main_window.h"
#include "configurator/window/qt_text.h"
#include "d2xx/backend.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "widgets/dialogs.h"
#include "widgets/offscreen.h"

#include <QApplication>

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> parametersOf(int argc, char** argv)
{
    return {argv + std::min(argc, 1), argv + argc};
}

constexpr int kStartFailed = rmq417::code(rmq417::ExitStatus::Failure);

} // namespace

int main(int argc, char** argv)
{
    // Taken before Qt removes the parameters it knows ("-style", "-reverse", ...) from argv.
    const rmq417::CommandLine commandLine = rmq417::ParseCommandLine(parametersOf(argc, argv));
    const std::filesystem::path settingsFile = platform::programFolder() / utf8(TForm1::SettingsFileName());
    if (commandLine.extensions.help) {
        rmq417::PrintUsage(std::cout, settingsFile);
        return rmq417::code(rmq417::ExitStatus::Success);
    }
    if (commandLine.extensions.version) {
        rmq417::PrintVersion(std::cout);
        return rmq417::code(rmq417::ExitStatus::Success);
    }
    rmq417::ReportIgnored(std::cerr, commandLine);

    platform::Clock& clock = platform::systemClock();
    const d2xx::DriverChoice choice = d2xx::createDriverFromEnvironment(clock);
    if (!choice.driver) {
        std::cerr << "TZN_RMQ417: " << choice.error << '\n';
        return kStartFailed;
    }

    widgets::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TZN_RMQ417"));
    widgets::QtDialogs dialogs;
    try {
        ConfiguratorServices services{dialogs, *choice.driver, clock, platform::programFolder(), commandLine.params};
        services.verbose = commandLine.extensions.verbose;
        TForm1 form(std::move(services));
        form.show();
        QApplication::exec();
        return form.ExitCode();
    } catch (const std::exception& error) {
        widgets::showException(dialogs, nullptr, error);
    } catch (...) {
        widgets::showException(dialogs, nullptr, std::runtime_error(""));
    }
    return kStartFailed;
}
