#pragma once
// The in-process simulated board as a driver backend: the boards of the state folder
// (RMQ417_SIM_DIR) appear as attached FTDI channels.
#include "d2xx/backend.h"

#include <filesystem>

namespace d2xx {

DriverChoice createSimDriver(platform::Clock& clock);
DriverChoice createSimDriver(const std::filesystem::path& stateFolder, platform::Clock& clock);

} // namespace d2xx
