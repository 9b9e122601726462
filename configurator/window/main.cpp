// TZN_RMQ417: the RMQ-417 board configurator.
#include "configurator/window/main_window.h"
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

// A failed start: the exit code of a failure.
constexpr int kStartFailed = -1;

} // namespace

int main(int argc, char** argv)
{
    platform::Clock& clock = platform::systemClock();
    const d2xx::DriverChoice choice = d2xx::createDriverFromEnvironment(clock);
    if (!choice.driver) {
        std::cerr << "TZN_RMQ417: " << choice.error << '\n';
        return 1;
    }

    // Taken before Qt removes the parameters it knows ("-style", "-reverse", ...) from argv.
    std::vector<std::string> params = parametersOf(argc, argv);
    widgets::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TZN_RMQ417"));
    widgets::QtDialogs dialogs;
    try {
        TForm1 form({dialogs, *choice.driver, clock, platform::programFolder(), std::move(params)});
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
