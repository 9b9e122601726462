#pragma once
// The main window over the simulated boards of a state folder of its own, on a virtual clock:
// the fixture of the window tests on boards.
#include "configurator/window/main_window.h"
#include "d2xx/sim/sim_driver.h"
#include "platform/clock.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QApplication>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

class SimWindow {
protected:
    // Starts the driver over the folder's boards, as the program does (the settings the test
    // wrote into board.ini go first), then shows the window and lets its deferred start run.
    std::unique_ptr<TForm1> shownForm(std::vector<std::string> params = {})
    {
        choice = d2xx::createSimDriver(simDir.path(), clock);
        if (!choice.driver)
            throw std::runtime_error(choice.error);
        auto form = std::make_unique<TForm1>(ConfiguratorServices{dialogs, *choice.driver, clock,
                                                                  TForm1::SettingsIn(program.path()),
                                                                  rmq417::parseCommandLine(std::move(params)), &echo});
        form->show();
        QApplication::processEvents();
        return form;
    }

    TempDir program;
    TempDir simDir;
    ScriptedDialogs dialogs;
    platform::VirtualClock clock;
    std::ostringstream echo;
    d2xx::DriverChoice choice;
};

} // namespace testing_support
