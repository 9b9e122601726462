#pragma once
// Environment variables of this process for tests, on POSIX and Windows alike.
#include <string>

namespace testing_support {

// Sets name to value; an empty value removes the variable.
void setEnvironment(const char* name, const std::string& value);

} // namespace testing_support
