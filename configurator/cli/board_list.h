#pragma once
// "--list": the attached boards for scripts, without a window.
#include <iosfwd>

namespace d2xx {
class D2xx;
}

namespace rmq417 {

// One line per board, fields separated by tabs: index (from 0), description, serial number,
// type and location (both "0x" and lower-case hexadecimal, as the log shows them). Returns the
// exit code: 0 with at least one board, -1 with none or when the driver cannot list them (either
// said on err).
int listBoards(d2xx::D2xx& driver, std::ostream& out, std::ostream& err);

} // namespace rmq417
