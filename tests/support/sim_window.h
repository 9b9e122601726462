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
        choice_ = d2xx::createSimDriver(simDir_.path(), clock_);
        if (!choice_.driver)
            throw std::runtime_error(choice_.error);
        auto form = std::make_unique<TForm1>(ConfiguratorServices{dialogs_, *choice_.driver, clock_,
                                                                  TForm1::settingsIn(program_.path()),
                                                                  rmq417::parseCommandLine(std::move(params)), &echo_});
        form->show();
        QApplication::processEvents();
        return form;
    }

    TempDir program_;
    TempDir simDir_;
    ScriptedDialogs dialogs_;
    platform::VirtualClock clock_;
    std::ostringstream echo_;
    d2xx::DriverChoice choice_;
};

} // namespace testing_support
