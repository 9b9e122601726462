#include "platform/system.h"

namespace platform {

bool hasDisplay()
{
    return true;
}

} // namespace platform
