#pragma once
// TFpga: configures the FPGA by clocking a configuration file into it between a reset pulse
// and a DONE check; also the stand-alone reset and DONE check.
#include "configurator/ftdi/ftdi.h"
#include "configurator/host.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
}

namespace rmq417 {

class TFpga {
public:
    TFpga(TFtdi& ftdi, platform::Clock& clock, DeviceHost& host);

    // Paths are UTF-8.
    int FPGA_Configure(const std::string& path);
    int FPGA_ConfigureNoCheck(const std::string& path);
    int FPGA_Reset();
    int FPGA_DoneCheck(); // 1 DONE high, 0 low, -1 the port did not open or the pins not read

    int LoadConfigFile(const std::string& path);
    void ReleaseConfigData();
    bool SendConfigStream(); // whether every write went through
    int PulseReset();
    int ReadDonePin();

    std::int32_t ConfigSize() const { return ConfigSize_; }
    const std::vector<std::uint8_t>& ConfigData() const { return ConfigData_; }

private:
    std::optional<bool> resetAndSend(const std::string& path, bool checked);
    bool configuredItself();
    std::optional<bool> doneLevel();
    bool sendChunk(std::vector<std::uint8_t>& command, std::size_t index, std::size_t count);

    TFtdi& ftdi_;
    platform::Clock& clock_;
    DeviceHost& host_;
    std::int32_t ConfigSize_ = 0;
    std::vector<std::uint8_t> ConfigData_;
};

} // namespace rmq417
