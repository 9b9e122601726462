// Files that are no regular files, or that another program is writing, through the built
// program: each run ends in its normal time with the message of its path.
#include "tests/configurator/process/installation.h"
#include "tests/support/writing_process.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using process_testing::Installation;
using testing::HasSubstr;
using testing::Not;

// Makes bin/<name> something that is no regular file. A folder is no file path at all for the
// command line; the others fail when opened (-C) or checked (-P).
struct BadFile {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* configureLine;
    const char* programLine;
};

const BadFile kBadFiles[] = {
    {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, " | File open error\n",
     " | File Check...\n"},
    {"/dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, " | File open error\n",
     " | File Check...\n"},
    {"folder", [](const fs::path& path) { fs::create_directories(path); }, " | The file path is not exist\n",
     " | The file path is not exist\n"},
};

TEST(BadFiles, AConfigurationFileThatIsNoRegularFileFailsAtOnce)
{
    for (const auto& bad : kBadFiles) {
        SCOPED_TRACE(bad.what);
        const Installation board;
        bad.make(board.bin() / "design.bit");
        auto configure = board.start({"-F", "design.bit", "-C", "-G", "1"});
        const Installation rom;
        bad.make(rom.bin() / "design.bit");
        auto program = rom.start({"-F", "design.bit", "-P", "-G", "1"});

        EXPECT_EQ(configure->wait(process_testing::kRunLimit), 255);
        EXPECT_THAT(configure->output(), HasSubstr(bad.configureLine));
        EXPECT_EQ(program->wait(process_testing::kRunLimit), 255);
        EXPECT_THAT(program->output(), HasSubstr(bad.programLine));
        EXPECT_THAT(program->output(), Not(HasSubstr("Erase...")));
    }
}

// A file of /proc reports 0 bytes; what it holds goes into the ROM.
TEST(BadFiles, AFileThatReportsNoSizeIsReadToItsEnd)
{
    const Installation rom;
    fs::create_symlink("/proc/version", rom.bin() / "version.bin");
    const std::string expected = testing_support::readFile("/proc/version");

    auto [status, log] = rom.run({"-F", "version.bin", "-P", "-G", "1"});

    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(rom.flashStart(expected.size()), expected);
}

TEST(BadFiles, ASettingsFileThatCannotBeReadGivesTheDefaults)
{
    for (const auto& bad : kBadFiles) {
        SCOPED_TRACE(bad.what);
        const Installation board;
        bad.make(board.bin() / "TZN_RMQ417_setting.ini");
        auto [status, log] = board.run({"-N", "-G", "1"});
        EXPECT_EQ(status, 2) << log;
        EXPECT_THAT(log, Not(HasSubstr("basic_filebuf")));
    }
}

TEST(BadFiles, AConfigurationFileThatAnotherProgramWritesDoesNotOpen)
{
    const Installation board;
    board.bitstream(board.bin() / "design.bit");
    const testing_support::WritingProcess writer(board.bin() / "design.bit");
    ASSERT_TRUE(writer.opened());

    auto configure = board.start({"-F", "design.bit", "-C", "-G", "1"});
    EXPECT_EQ(configure->wait(process_testing::kRunLimit), 255);
    EXPECT_THAT(configure->output(), HasSubstr(" | File open error\n"));
    auto program = board.start({"-F", "design.bit", "-P", "-G", "1"});
    EXPECT_EQ(program->wait(process_testing::kRunLimit), 255);
    EXPECT_THAT(program->output(), HasSubstr(" | File Check...\n"));
    EXPECT_THAT(program->output(), Not(HasSubstr("Erase...")));
}

} // namespace
