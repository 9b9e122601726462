#include "tests/support/environment.h"

#include <cstdlib>

namespace testing_support {

void setEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    ::_putenv_s(name, value.c_str()); // an empty value removes it
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

} // namespace testing_support
