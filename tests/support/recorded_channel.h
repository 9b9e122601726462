#pragma once
// The FTDI link on the recording driver, with a fake window on a virtual clock: the fixture of the
// byte-stream tests of TFtdi and of the device classes built on it.
#include "configurator/ftdi/ftdi.h"
#include "platform/clock.h"
#include "tests/support/fake_host.h"
#include "tests/support/recording_driver.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace testing_support {

class RecordedChannel {
protected:
    RecordedChannel() { ftdi.SetPortDescription(kDefaultDescription); }

    // Opens the channel and forgets the traffic and the lines of the open.
    void open()
    {
        ASSERT_EQ(ftdi.FTDI_PortOpen(), 0);
        driver_.clearCalls();
        host_.lines.clear();
    }

    std::uint64_t elapsedMs() { return clock_.nowUs() / 1000U; }

    platform::VirtualClock clock_;
    RecordingDriver driver_{&clock_};
    FakeHost host_{clock_};
    rmq417::TFtdi ftdi{driver_, clock_, host_};
};

} // namespace testing_support
