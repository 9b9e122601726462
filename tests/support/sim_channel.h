#pragma once
// The FTDI link over the simulated board of a state folder of its own, with a fake window on a
// virtual clock: the fixture of the device-class tests on the board.
#include "configurator/ftdi/ftdi.h"
#include "d2xx/sim/sim_driver.h"
#include "platform/clock.h"
#include "sim/board.h"
#include "tests/support/fake_host.h"
#include "tests/support/recording_driver.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace testing_support {

class SimChannel {
protected:
    // Makes the driver over the folder's board, as the program does at its start: settings of
    // board.ini go first. The link opens the default description.
    void attach()
    {
        auto choice = d2xx::createSimDriver(dir_.path(), clock_);
        ASSERT_NE(choice.driver, nullptr) << choice.error;
        driver_ = std::move(choice.driver);
        ftdi = std::make_unique<rmq417::TFtdi>(*driver_, clock_, host_);
        ftdi->SetPortDescription(kDefaultDescription);
    }

    TempDir dir_;
    sim::StateFolder folder_{dir_.path()};
    platform::VirtualClock clock_;
    FakeHost host_{clock_};
    std::unique_ptr<d2xx::D2xx> driver_;
    std::unique_ptr<rmq417::TFtdi> ftdi;
};

} // namespace testing_support
