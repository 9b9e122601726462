#pragma once
// Environment variables of this process for tests, on POSIX and Windows alike.
#include <optional>
#include <string>

namespace testing_support {

// Sets name to value; an empty value removes the variable.
void setEnvironment(const char* name, const std::string& value);

// Sets a variable for the length of a test (nullptr removes it; on Windows an empty value does
// too) and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace testing_support
