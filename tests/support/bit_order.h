#pragma once
// Bytes with the bit order of each reversed, as the ROM takes a .rbf file.
#include <string>

namespace testing_support {

inline std::string reversedBits(std::string bytes)
{
    for (char& c : bytes) {
        unsigned value = static_cast<unsigned char>(c);
        unsigned reversed = 0;
        for (int bit = 0; bit < 8; ++bit, value >>= 1)
            reversed = (reversed << 1) | (value & 1U);
        c = static_cast<char>(reversed);
    }
    return bytes;
}

} // namespace testing_support
