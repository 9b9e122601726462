#include "platform/native_file.h"

namespace platform {

namespace {

// Moves count bytes from offset on, one call at a time; false once a call moves none.
template <typename Byte, typename Call>
bool moveAt(std::uint64_t offset, Byte* data, std::size_t count, Call call)
{
    while (count > 0) {
        const std::size_t moved = call(offset, data, count);
        if (moved == 0)
            return false;
        data += moved;
        offset += moved;
        count -= moved;
    }
    return true;
}

} // namespace

bool readAt(NativeFile file, std::uint64_t offset, std::uint8_t* data, std::size_t count)
{
    return moveAt(offset, data, count, [file](std::uint64_t from, std::uint8_t* to, std::size_t size) {
        return readSomeAt(file, from, to, size);
    });
}

bool writeAt(NativeFile file, std::uint64_t offset, const std::uint8_t* data, std::size_t count)
{
    return moveAt(offset, data, count, [file](std::uint64_t to, const std::uint8_t* from, std::size_t size) {
        return writeSomeAt(file, to, from, size);
    });
}

} // namespace platform
