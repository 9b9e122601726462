#pragma once
// The real driver on POSIX: FTDI chips through libftdi1.
#include "d2xx/backend.h"

namespace d2xx {

DriverChoice createLibftdiDriver();

} // namespace d2xx
