#pragma once
// The real driver on Windows: the vendor's FTD2XX.DLL, loaded by name when the backend is chosen.
#include "d2xx/backend.h"

namespace d2xx {

DriverChoice createFtd2xxDriver();

} // namespace d2xx
