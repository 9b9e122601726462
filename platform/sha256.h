#pragma once
// SHA-256 (FIPS 180-4), for the checksum of a file in the run report: what sha256sum prints.
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

} // namespace platform
