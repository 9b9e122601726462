#pragma once
// A second process that holds a file open for writing until the object is destroyed (POSIX).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace testing_support {

class WritingProcess {
public:
    explicit WritingProcess(const std::filesystem::path& file)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const char byte = ::open(file.c_str(), O_WRONLY) >= 0 ? '1' : '0';
            (void)!::write(ready[1], &byte, 1);
            ::pause();
            ::_exit(0);
        }
        char byte = '0';
        (void)!::read(ready[0], &byte, 1);
        opened_ = byte == '1';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~WritingProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    WritingProcess(const WritingProcess&) = delete;
    WritingProcess& operator=(const WritingProcess&) = delete;

    bool opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    bool opened_ = false;
};

} // namespace testing_support
