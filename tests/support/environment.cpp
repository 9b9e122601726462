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

namespace {

void put(const char* name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    ::_putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
#endif
}

} // namespace

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name)
{
    if (const char* old = std::getenv(name))
        old_ = old;
    put(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
}

ScopedVariable::~ScopedVariable()
{
    put(name_, old_);
}

} // namespace testing_support
