// The built configurator as a process on the simulated board: exit codes, what it prints, when it
// ends, and the settings file it leaves. Each installation is a copy of the program in a folder of
// its own with its own board, so that independent runs go side by side.
#include "tests/configurator/process/installation.h"
#include "tests/support/bit_order.h"
#include "tests/support/writing_process.h"

#include <gmock/gmock.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process_testing::ChildProcess;
using process_testing::Installation;
using process_testing::kNobody;
using process_testing::kRunLimit;
using process_testing::settingsFileOfUsage;
using testing::HasSubstr;
using testing::Not;
using testing_support::reversedBits;

namespace {

TEST(ConfiguratorProcess, ConfiguresChecksDoneAndResetsThenEndsByItself)
{
    const Installation board;
    board.bitstream(board.bin() / "good.bit");

    // A bare name is found beside the program, not in the working folder.
    auto [configured, log] = board.run({"-F", "good.bit", "-C", "-G", "1"});
    EXPECT_EQ(configured, 0) << log;
    EXPECT_THAT(log, HasSubstr(" | Start with param\n"));
    EXPECT_THAT(log, HasSubstr(" | Param(1):-F\n"));
    EXPECT_THAT(log, HasSubstr(" | Param(2):good.bit\n"));
    EXPECT_THAT(log, HasSubstr(" | App will be closed with ExitCode(0)\n"));
    EXPECT_THAT(log, Not(HasSubstr("FPGA Configuration... OK")));
    EXPECT_TRUE(board.fpgaDone());
    EXPECT_EQ(board.setting("Command", "File:"), "good.bit");
    EXPECT_EQ(board.setting("Command", "Dir:"), (board.bin() / "").string());

    // A parameter that Qt would take for itself reaches the command line all the same.
    auto [done, doneLog] = board.run({"-N", "-reverse", "-G", "1"});
    EXPECT_EQ(done, 1) << doneLog;
    EXPECT_THAT(doneLog, HasSubstr(" | Param(2):-reverse\n"));

    // After a reset DONE is low; the countdown shows the notice, then 1, then the program ends.
    auto [reset, resetLog] = board.run({"-R", "-N", "-G", "2"});
    EXPECT_EQ(reset, 2) << resetLog;
    const auto notice = resetLog.find(" | App will be closed with ExitCode(2)\n");
    ASSERT_NE(notice, std::string::npos) << resetLog;
    EXPECT_NE(resetLog.find(" | 1\n", notice), std::string::npos) << resetLog;
    EXPECT_EQ(resetLog.find(" | 2\n", notice), std::string::npos) << resetLog;
}

TEST(ConfiguratorProcess, ExitCodesOfFailuresAndOfTheRom)
{
    const Installation noBoard;
    noBoard.sim({"set", "boards=0"});
    const Installation noFile;
    const Installation lowerCase;
    lowerCase.writeFile("bin/x.rbf", std::string("\x01\x80\x0F", 3));
    const Installation relative;
    fs::create_directories(relative.bin() / "sub");
    relative.bitstream(relative.bin() / "sub" / "y.bit");
    const Installation failingProgram;
    failingProgram.writeSettings("[DEBUG]\nConfig ROM Status Check Loop:=0\n");
    failingProgram.writeFile("bin/a.rbf", "abc");
    const Installation otherPort;
    otherPort.sim({"set", "description=Other Board"});

    // Independent boards: the runs go side by side.
    auto withoutBoard = noBoard.start({"-N", "-G", "1"});
    auto withoutFile = noFile.start({"-C", "-G", "1"});
    auto program = lowerCase.start({"-p", "-f", "x.rbf", "-g", "1"});
    auto relativePath = relative.start({"-F", "sub/../sub/y.bit", "-A", "-G", "1"});
    auto stopsAfterFailure = failingProgram.start({"-F", "a.rbf", "-P", "-E", "-G", "1"});
    auto namedPort = otherPort.start({"-D", "Other Board", "-N", "-G", "1"});

    EXPECT_EQ(withoutBoard->wait(kRunLimit), 255) << withoutBoard->output();
    EXPECT_EQ(withoutFile->wait(kRunLimit), 254) << withoutFile->output();
    EXPECT_EQ(program->wait(kRunLimit), 0) << program->output();
    EXPECT_EQ(lowerCase.flashStart(3), reversedBits(std::string("\x01\x80\x0F", 3)));
    EXPECT_EQ(relativePath->wait(kRunLimit), 0) << relativePath->output();
    EXPECT_TRUE(relative.fpgaDone());
    EXPECT_EQ(relative.setting("Command", "Dir:"), (relative.bin() / "sub").string());
    EXPECT_EQ(stopsAfterFailure->wait(kRunLimit), 255) << stopsAfterFailure->output();
    EXPECT_THAT(stopsAfterFailure->output(), Not(HasSubstr("Configuration Device Erase")));
    EXPECT_EQ(namedPort->wait(kRunLimit), 2) << namedPort->output();
    EXPECT_EQ(otherPort.setting("Option", "Channel"), "Other Board");
    EXPECT_EQ(otherPort.setting("Option", "Use default port description"), "0");
}

TEST(ConfiguratorProcess, TheClosingDelay)
{
    const Installation board;
    auto tooLong = board.start({"-G", "50"});
    auto negative = board.start({"-G", "-5"});
    auto noValue = board.start({"-G"});

    // The countdown starts at the clamped delay: the first number after the notice is one less.
    EXPECT_TRUE(tooLong->waitForOutput(" | 9\n", kRunLimit)) << tooLong->output();
    EXPECT_TRUE(negative->waitForOutput(" | 2\n", kRunLimit)) << negative->output();
    EXPECT_TRUE(noValue->waitForOutput(" | 2\n", kRunLimit)) << noValue->output();
}

// Offscreen nobody can answer a box or close the window: each box goes to standard error with
// the answer that lets the run go on, and a window that would wait for a person closes as that
// person would close it, with the exit code of that moment.
struct WaitingState {
    std::vector<std::string> params;
    int exitStatus;
    std::vector<std::string> output;
};

TEST(ConfiguratorProcess, WithoutDisplayNothingWaitsForAPerson)
{
    const std::string question = "確認: 終了しますか?\n";
    const std::vector<WaitingState> states{
        {{"-F", "missing.bit", "-C"},
         255,
         {" | The file path is not exist\n", "TZN_RMQ417: -F: no file at ", "missing.bit: nothing runs\n", question}},
        {{"-R", "-G", "0"}, 0, {" | Param(3):0\n", question}},
        {{"-R", "-F"}, 255, {" | No value for option -F\n", "TZN_RMQ417: -F has no value: nothing runs\n", question}},
        {{"-G", "abc", "-R"}, 255, {"TZN_RMQ417: ", question}},
        {{"-R"}, 0, {question}},
        {{}, 0, {question}},
    };
    std::vector<std::unique_ptr<Installation>> boards;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const WaitingState& state : states) {
        boards.push_back(std::make_unique<Installation>());
        runs.push_back(boards.back()->start(state.params));
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(runs[i]->wait(kRunLimit), states[i].exitStatus) << runs[i]->output();
        for (const std::string& text : states[i].output)
            EXPECT_THAT(runs[i]->output(), HasSubstr(text));
        EXPECT_EQ(boards[i]->setting("Option", "Save Setting (ini file)"), "1") << "closed through FormClose";
    }
}

// A line of the log ("hh:mm:ss | ..."), of a box without a display ("確認: ..."), or ours.
bool isOwnLine(const std::string& line)
{
    const bool logLine = line.size() >= 10 && line[2] == ':' && line[5] == ':' && line.compare(8, 2, " |") == 0;
    return logLine || line.starts_with("TZN_RMQ417: ") || line.starts_with("確認: ");
}

// Qt's own warnings (here: no runtime folder, as in a session without login) reach standard
// error only with --verbose.
TEST(ConfiguratorProcess, TheOutputCarriesTheProgramsOwnLinesOnlyUnlessVerbose)
{
    const Installation board;
    auto environment = board.environment("sim");
    environment["XDG_RUNTIME_DIR"] = "";
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        std::vector<std::string> args{"-F", "missing.bit", "-C"};
        if (verbose)
            args.insert(args.begin(), "--verbose");
        ChildProcess child(board.bin() / "TZN_RMQ417", args, board.elsewhere(), environment);

        EXPECT_EQ(child.wait(kRunLimit), 255);

        const std::string warning = "QStandardPaths: XDG_RUNTIME_DIR not set";
        EXPECT_EQ(child.output().find(warning) != std::string::npos, verbose) << child.output();
        if (!verbose) {
            std::istringstream lines(child.output());
            for (std::string line; std::getline(lines, line);)
                EXPECT_TRUE(isOwnLine(line)) << line;
        }
    }
}

TEST(ConfiguratorProcess, QtThatCannotStartIsAFailedStart)
{
    const Installation board;
    auto environment = board.environment("sim");
    environment["QT_QPA_PLATFORM"] = "no-such-platform";
    ChildProcess child(board.bin() / "TZN_RMQ417", {"-N", "-G", "1"}, board.elsewhere(), environment);
    EXPECT_EQ(child.wait(kRunLimit), 255);
    EXPECT_THAT(child.output(), HasSubstr("TZN_RMQ417: "));
    EXPECT_THAT(child.output(), Not(HasSubstr("Start with param")));
}

// A copy in a folder that its user cannot write (installed, or unpacked into such a folder), run
// by a user without privileges (as root the test runs it through setpriv as nobody), with a home
// of its own.
class ReadOnlyInstallation {
public:
    ReadOnlyInstallation()
    {
        fs::permissions(board_.bin().parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                        fs::perms::group_exec | fs::perms::others_read |
                                                        fs::perms::others_exec);
        fs::create_directories(config());
        fs::create_directories(board_.elsewhere());
        if (geteuid() == 0) {
            for (const fs::path& owned : {board_.simDir(), home(), board_.elsewhere()})
                chownTree(owned, kNobody);
        }
    }
    // Gives a file that the test wrote to the user who runs the program.
    void handOver(const fs::path& file) const
    {
        if (geteuid() == 0) {
            ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0) << file;
        }
    }
    ~ReadOnlyInstallation() { fs::permissions(board_.bin(), fs::perms::owner_write, fs::perm_options::add); }
    ReadOnlyInstallation(const ReadOnlyInstallation&) = delete;
    ReadOnlyInstallation& operator=(const ReadOnlyInstallation&) = delete;

    // Makes the program's folder read-only once the test has put its files there.
    void lock() const
    {
        fs::permissions(board_.bin(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // Empty when this process can run nobody else: root without setpriv.
    static std::optional<fs::path> launcher() { return process_testing::userSwitch(); }

    std::pair<int, std::string> run(const std::vector<std::string>& args, const fs::path& configHome) const
    {
        const auto [started, startArgs] =
            process_testing::commandAs(*launcher(), kNobody, board_.bin() / "TZN_RMQ417", args);
        auto environment = board_.environment("sim");
        environment["HOME"] = home().string();
        environment["XDG_CONFIG_HOME"] = configHome.string();
        // The user may not enter the checkout (a clone in root's home): the suppressions go along.
        const fs::path suppressions = home() / "lsan.supp";
        fs::copy_file(RMQ417_LSAN_SUPPRESSIONS, suppressions, fs::copy_options::overwrite_existing);
        environment["LSAN_OPTIONS"] = "suppressions=" + suppressions.string();
        ChildProcess child(started, startArgs, board_.elsewhere(), environment);
        const int status = child.wait(kRunLimit);
        return {status, child.output()};
    }

    const Installation& board() const { return board_; }
    fs::path home() const { return board_.bin().parent_path() / "home"; }
    fs::path config() const { return home() / ".config"; }
    fs::path userSettings() const { return config() / "rmq417" / "TZN_RMQ417_setting.ini"; }
    // The file of its own that a portable copy in this folder keeps.
    fs::path portableSettings() const
    {
        return config() / "rmq417" / "portable" / board_.bin().relative_path() / "TZN_RMQ417_setting.ini";
    }

private:
    static void chownTree(const fs::path& top, uid_t id)
    {
        ASSERT_EQ(::chown(top.c_str(), id, id), 0) << top;
        for (const auto& entry : fs::recursive_directory_iterator(top))
            ASSERT_EQ(::chown(entry.path().c_str(), id, id), 0) << entry.path();
    }

    Installation board_;
};

// A copy whose folder its user cannot write, with the bitstream x.bit beside it.
class ClosedCopyTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!ReadOnlyInstallation::launcher())
            GTEST_SKIP() << "running as root without setpriv: no way to run the program as a user without privileges";
        installed_.board().bitstream(installed_.board().bin() / "x.bit");
        installed_.lock();
    }

    const ReadOnlyInstallation installed_;
};

TEST_F(ClosedCopyTest, KeepsItsSettingsInTheUsersFolder)
{
    auto [configured, log] = installed_.run({"-F", "x.bit", "-C", "-G", "1"}, installed_.config());
    EXPECT_EQ(configured, 0) << log;
    EXPECT_TRUE(installed_.board().fpgaDone());
    EXPECT_FALSE(fs::exists(installed_.board().bin() / "TZN_RMQ417_setting.ini"));
    EXPECT_FALSE(fs::exists(installed_.userSettings())) << "the installed copy's file is not this copy's";
    const platform::ProfileFile perUser(installed_.portableSettings());
    EXPECT_EQ(perUser.readString("Command", "File:", "<missing>"), "x.bit");

    // The second run reads the per-user copy: its system lines show, and "File:" survives a run
    // without -F.
    ASSERT_TRUE(platform::ProfileFile(installed_.portableSettings()).writeBool("Option", "Show System Message", true));
    installed_.handOver(installed_.portableSettings());
    auto [done, doneLog] = installed_.run({"-N", "-G", "1"}, installed_.config());
    EXPECT_EQ(done, 1) << doneLog;
    EXPECT_THAT(doneLog, HasSubstr(" |\tPort open\n"));
    EXPECT_EQ(perUser.readString("Command", "File:", "<missing>"), "x.bit");
}

// A report that the user may not write where it is asked for: nothing runs, and the board is
// not touched, rather than the work being done and its record lost.
TEST_F(ClosedCopyTest, AReportInAFolderTheUserCannotWriteRunsNothing)
{
    const fs::path report = installed_.board().bin() / "r.json";

    auto [status, log] =
        installed_.run({"-F", "x.bit", "-C", "--report", report.string(), "-G", "1"}, installed_.config());
    EXPECT_EQ(status, 255) << log;
    EXPECT_THAT(log, HasSubstr("TZN_RMQ417: --report: the folder " + installed_.board().bin().string() +
                               " cannot be written: nothing runs\n"));
    EXPECT_FALSE(installed_.board().fpgaDone());
    EXPECT_FALSE(fs::exists(report));
}

// An installed copy: its prefix holds share/rmq417. Whoever runs it, root included, who could
// write beside it, keeps the settings in the user's own folder; a settings file beside it (as a
// root run of an earlier version left one) is read by nobody. A bare -F name is the current
// folder's, as the folder of a program in bin/ holds no configuration files.
TEST(ConfiguratorProcess, InstalledCopyKeepsItsSettingsInTheUsersFolderWhoeverRunsIt)
{
    const Installation installed;
    const fs::path prefix = installed.bin().parent_path();
    fs::create_directories(prefix / "share" / "rmq417");
    const std::string left = "[Option]\nShow System Message=1\n";
    installed.writeSettings(left);
    installed.bitstream(installed.elsewhere() / "x.bit");
    const fs::path config = prefix / "home" / ".config";
    auto environment = installed.environment("sim");
    environment["HOME"] = (prefix / "home").string();
    environment["XDG_CONFIG_HOME"] = config.string();

    ChildProcess run(installed.bin() / "TZN_RMQ417", {"-F", "x.bit", "-C", "-G", "1"}, installed.elsewhere(),
                     environment);
    EXPECT_EQ(run.wait(kRunLimit), 0) << run.output();
    EXPECT_THAT(run.output(), Not(HasSubstr(" |\tPort open\n"))) << "the file beside the program is not read";
    EXPECT_EQ(testing_support::readFile(installed.bin() / "TZN_RMQ417_setting.ini"), left);
    const fs::path perUser = config / "rmq417" / "TZN_RMQ417_setting.ini";
    EXPECT_EQ(platform::ProfileFile(perUser).readString("Command", "File:", "<missing>"), "x.bit");
    EXPECT_EQ(platform::ProfileFile(perUser).readString("Command", "Dir:", "<missing>"),
              (installed.elsewhere() / "").string());
    ChildProcess help(installed.bin() / "TZN_RMQ417", {"--help"}, installed.elsewhere(), environment);
    EXPECT_EQ(help.wait(kRunLimit), 0);
    EXPECT_EQ(settingsFileOfUsage(help.output()), perUser.string());

    // Another user's first run: the file that root's run left beside the program is not read.
    if (!ReadOnlyInstallation::launcher())
        return; // root without setpriv
    const ReadOnlyInstallation shared;
    fs::create_directories(shared.board().bin().parent_path() / "share" / "rmq417");
    shared.board().writeSettings(left);
    auto [done, doneLog] = shared.run({"-N", "-G", "1"}, shared.config());
    EXPECT_EQ(done, 2) << doneLog;
    EXPECT_THAT(doneLog, Not(HasSubstr(" |\tPort open\n")));
    EXPECT_TRUE(fs::exists(shared.userSettings()));
}

TEST(ConfiguratorProcess, SettingsThatCannotBeKeptAnywhereDoNotStopTheEnd)
{
    if (!ReadOnlyInstallation::launcher())
        GTEST_SKIP() << "running as root without setpriv: no way to run the program as a user without privileges";
    const ReadOnlyInstallation installed;
    installed.lock();
    // A per-user folder below a plain file can never be made.
    const fs::path blocked = installed.home() / "not-a-folder";
    std::ofstream(blocked) << "x";

    auto [reset, log] = installed.run({"-R", "-G", "1"}, blocked);
    EXPECT_EQ(reset, 0) << log;
    const fs::path fallback = blocked / "rmq417" / "portable" / installed.board().bin().relative_path();
    const std::string message = (fallback / "TZN_RMQ417_setting.ini").string() + " に書き込めません";
    EXPECT_THAT(log, HasSubstr("TZN_RMQ417: " + message + "\n")); // standard error
    EXPECT_THAT(log, HasSubstr(" | " + message));                 // the log
}

// The lock of a simulated board, held as a process that has the board open holds it.
class HeldBoard {
public:
    explicit HeldBoard(const fs::path& lockFile) : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldBoard() { ::close(fd_); }
    HeldBoard(const HeldBoard&) = delete;
    HeldBoard& operator=(const HeldBoard&) = delete;

private:
    int fd_;
};

// Each failed action says why on standard error, with the most precise reason there is.
struct FailureCause {
    const char* what;
    std::vector<std::string> board; // rmq417-sim settings of the board
    std::vector<std::string> params;
    int exitStatus;
    std::string line; // on standard error; "<bin>" stands for the program's folder, "<cwd>" for the current one
    // Makes the files the run needs; what it returns (another program's hold) lives until the run has ended.
    std::function<std::shared_ptr<void>(const Installation&)> prepare = [](const Installation&) { return nullptr; };
};

std::string image600()
{
    std::string bytes(600, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

std::shared_ptr<void> withImage600(const Installation& board)
{
    board.writeFile("bin/design.bin", image600());
    return nullptr;
}

const std::vector<FailureCause>& failureCauses()
{
    static const std::vector<FailureCause> kCauses{
        {"no board",
         {"boards=0"},
         {"-N", "-G", "1"},
         255,
         "TZN_RMQ417: -N failed: no board with the description \"RMQ-417 Kestrova\" is attached"},
        {"other boards",
         {"boards=2", "description=Board A", "board2.description=Board B"},
         {"-r", "-G", "1"},
         255,
         "TZN_RMQ417: -r failed: no board with the description \"RMQ-417 Kestrova\" is attached "
         "(attached: \"Board A\", \"Board B\")"},
        {"held by another program",
         {},
         {"-E", "-G", "1"},
         255,
         "TZN_RMQ417: -E failed: the board is in use by another program",
         [](const Installation& board) { return std::make_shared<HeldBoard>(board.simDir() / "board.lock"); }},
        {"unknown flash",
         {"flash=M25P16"},
         {"-E", "-G", "1"},
         255,
         "TZN_RMQ417: -E failed: the flash answered the unknown capacity code 0x15 (ID bytes 20 20 15; known: 0x16 "
         "N25Q032, 0x18 N25Q128)\n"},
        {"no flash answering",
         {"fault-stuck-busy=1"},
         {"--read", "rom.bin", "-G", "1"},
         255,
         "TZN_RMQ417: --read failed: the flash answered READ ID with FF FF FF: no flash is answering (its data line "
         "MISO stays high"},
        {"flash data line stuck low",
         {"fault-miso-low=1"},
         {"-E", "-G", "1"},
         255,
         "TZN_RMQ417: -E failed: the flash answered READ ID with 00 00 00: no flash is answering (its data line MISO "
         "stays low"},
        {"erase outlasts the wait",
         {"timing=datasheet"},
         {"-E", "-G", "1"},
         255,
         "TZN_RMQ417: -E failed: timed out waiting for the flash to finish erasing"},
        {"status reads fail",
         {"fault-status-fails=1"},
         {"-E", "-G", "1"},
         255,
         "TZN_RMQ417: -E failed: timed out waiting for 1 byte from the board (FW_Read)"},
        {"erase lands elsewhere", // bit 0 of the erase's top address byte: sector 1 is erased instead
         {"fault-flip-to-board=46"},
         {"-E", "-G", "1"},
         255,
         "TZN_RMQ417: -E failed: the sector at 0x00000000 does not read back erased: the byte at 0x00000000 is 0x5A, "
         "not 0xFF",
         [](const Installation& board) {
             board.writeFile("sim/flash.bin", std::string(65536, '\x5A'));
             return nullptr;
         }},
        {"no valid loop count",
         {},
         {"-E", "-G", "1"},
         255,
         "TZN_RMQ417: -E failed: Config ROM Status Check Loop: \"-1\" is not a valid count (",
         [](const Installation& board) {
             board.writeSettings("[DEBUG]\nConfig ROM Status Check Loop:=-1\n");
             return nullptr;
         }},
        {"file too large for the ROM",
         {"flash=N25Q032"},
         {"-F", "big.bin", "-P", "-G", "1"},
         255,
         "TZN_RMQ417: -P failed: the file <bin>/big.bin is 4194304 bytes, too large for the ROM of 4194304 bytes (an "
         "image to program must be smaller than the ROM)\n",
         [](const Installation& board) {
             board.writeFile("bin/big.bin", std::string(4194304, '\x01'));
             return nullptr;
         }},
        {"file held open for writing (-P)",
         {},
         {"-F", "design.bin", "-P", "-G", "1"},
         255,
         "TZN_RMQ417: -P failed: the file <bin>/design.bin is held open for writing by another program",
         [](const Installation& board) {
             return std::make_shared<testing_support::WritingProcess>(board.writeFile("bin/design.bin", "abc"));
         }},
        {"file held open for writing (-C)",
         {},
         {"-F", "design.bit", "-C", "-G", "1"},
         255,
         "TZN_RMQ417: -C failed: the file <bin>/design.bit is held open for writing by another program",
         [](const Installation& board) {
             board.bitstream(board.bin() / "design.bit");
             return std::make_shared<testing_support::WritingProcess>(board.bin() / "design.bit");
         }},
        {"no configuration file",
         {},
         {"-F", "design.rbf", "-C", "-G", "1"},
         255,
         "TZN_RMQ417: -C failed: the configuration file <bin>/design.rbf is neither a .bit nor a .bin file",
         [](const Installation& board) {
             board.writeFile("bin/design.rbf", "abc");
             return nullptr;
         }},
        {"read-back differs", // bit 0 of the read-back's byte 76 (after the ID and four status bytes)
         {"fault-flip-from-board=100"},
         {"-F", "design.bin", "-P", "-G", "1"},
         255,
         "TZN_RMQ417: -P failed: the flash does not read back what was programmed: first at 0x0000004C (read 0x",
         withImage600},
        {"ROM differs from the file",
         {},
         {"-F", "design.bin", "--verify-only", "-G", "1"},
         255,
         "TZN_RMQ417: --verify-only failed: the ROM differs from the file <bin>/design.bin: first at 0x00000000 "
         "(read 0xFF, expected 0x03), 597 of 600 bytes differ\n",
         withImage600},
        {"read beyond the ROM",
         {"flash=N25Q032"},
         {"--read", "rom.bin", "--length", "0x400001", "-G", "1"},
         255,
         "TZN_RMQ417: --read failed: asked to read 4194305 bytes, more than the ROM holds (4194304 bytes)\n"},
        {"read into a folder",
         {},
         {"--read", "rom.bin", "--length", "16", "-G", "1"},
         255,
         "TZN_RMQ417: --read: <cwd>/rom.bin is a folder: nothing runs\n",
         [](const Installation& board) {
             fs::create_directories(board.elsewhere() / "rom.bin");
             return nullptr;
         }},
        {"no file", {}, {"-C", "-G", "1"}, 254, "TZN_RMQ417: -C skipped: no existing file was named by -F"},
        {"no file to verify",
         {},
         {"--verify-only", "-G", "1"},
         254,
         "TZN_RMQ417: --verify-only skipped: no existing file was named by -F"},
    };
    return kCauses;
}

// The board of each cause is set up first: some settings are the sim tool's, made before the
// cause's own files.
TEST(ConfiguratorProcess, EveryFailedActionSaysWhy)
{
    constexpr std::size_t kSideBySide = 8;
    const std::vector<FailureCause>& causes = failureCauses();
    for (std::size_t first = 0; first < causes.size(); first += kSideBySide) {
        const std::size_t end = std::min(causes.size(), first + kSideBySide);
        std::vector<std::unique_ptr<Installation>> boards;
        std::vector<std::shared_ptr<void>> holds;
        std::vector<std::unique_ptr<ChildProcess>> runs;
        for (std::size_t i = first; i < end; ++i) {
            boards.push_back(std::make_unique<Installation>());
            if (!causes[i].board.empty()) {
                std::vector<std::string> set{"set"};
                set.insert(set.end(), causes[i].board.begin(), causes[i].board.end());
                boards.back()->sim(set);
            }
            boards.back()->writeSettings("[DEBUG]\nConfig ROM Status Check Loop:=3\n");
            holds.push_back(causes[i].prepare(*boards.back()));
        }
        // Standard output into a file: what the runs read is standard error alone.
        for (std::size_t i = first; i < end; ++i)
            runs.push_back(boards[i - first]->start(
                causes[i].params, {.stdoutFile = boards[i - first]->simDir().parent_path() / "stdout.txt"}));
        for (std::size_t i = first; i < end; ++i) {
            const FailureCause& cause = causes[i];
            const Installation& board = *boards[i - first];
            std::string line = cause.line;
            for (const auto& [mark, folder] : {std::pair{"<bin>", board.bin()}, std::pair{"<cwd>", board.elsewhere()}})
                if (const auto at = line.find(mark); at != std::string::npos)
                    line.replace(at, 5, folder.string());
            EXPECT_EQ(runs[i - first]->wait(kRunLimit), cause.exitStatus) << cause.what;
            const std::string& errors = runs[i - first]->output();
            EXPECT_THAT(errors, HasSubstr(line)) << cause.what;
            // Standard error carries the program's own lines only; the log on standard output
            // keeps its own lines, and the reason is not one of them.
            std::istringstream lines(errors);
            for (std::string text; std::getline(lines, text);)
                EXPECT_TRUE(text.starts_with("TZN_RMQ417: ")) << cause.what << ": " << text;
            const std::string log = testing_support::readFile(board.simDir().parent_path() / "stdout.txt");
            EXPECT_THAT(log, HasSubstr(" | Start with param")) << cause.what;
            EXPECT_THAT(log, Not(HasSubstr(line.substr(line.find(": ") + 2)))) << cause.what;
        }
    }
}

TEST(ConfiguratorProcess, UnknownDriverIsAnErrorBeforeAnyWindow)
{
    const Installation board;
    ChildProcess child(board.bin() / "TZN_RMQ417", {"-N", "-G", "1"}, board.elsewhere(), board.environment("bogus"));
    // Not 1, which is what -N answers for DONE high.
    EXPECT_EQ(child.wait(kRunLimit), 255);
    EXPECT_THAT(child.output(), HasSubstr("bogus"));
    EXPECT_THAT(child.output(), Not(HasSubstr("Start with param")));
}

TEST(ConfiguratorProcess, HelpAndVersionPrintAndEndWithoutAWindow)
{
    const Installation board;
    // Even with a driver that cannot be had: they need no board.
    for (const char* option : {"--help", "-h", "--version"}) {
        ChildProcess child(board.bin() / "TZN_RMQ417", {option, "-N"}, board.elsewhere(), board.environment("bogus"));
        EXPECT_EQ(child.wait(kRunLimit), 0) << option;
        EXPECT_THAT(child.output(), Not(HasSubstr("Start with param"))) << option;
        EXPECT_THAT(child.output(), HasSubstr(option == std::string("--version") ? "TZN_RMQ417 11\n" : "--verbose"))
            << option;
    }
    auto [status, output] = board.run({"--help"});
    EXPECT_EQ(settingsFileOfUsage(output), (board.bin() / "TZN_RMQ417_setting.ini").string());
}

TEST(ConfiguratorProcess, StrayParametersAreNamedAndVerboseShowsSystemLinesForThisRunOnly)
{
    const Installation board;
    auto [status, output] = board.run({"--verbose", "stray", "-N", "-G", "1"});
    EXPECT_EQ(status, 2) << output; // a fresh board's FPGA is not configured
    EXPECT_THAT(output, HasSubstr("ignored parameter: stray\n"));
    EXPECT_THAT(output, Not(HasSubstr("ignored parameter: --verbose")));
    EXPECT_THAT(output, HasSubstr(" |\tPort open\n"));
    EXPECT_EQ(board.setting("Option", "Show System Message"), "0");

    auto [quiet, quietOutput] = board.run({"-N", "-G", "1"});
    EXPECT_EQ(quiet, 2) << quietOutput;
    EXPECT_THAT(quietOutput, Not(HasSubstr("Port open")));
}

// ---------------------------------------------------------------------------------------------
// Several boards on one host

// n boards that all carry the default description; their serial numbers are RMQ417-0001, ...
void attachBoardsOfOneDescription(const Installation& host, int n)
{
    std::vector<std::string> args{"set", "boards=" + std::to_string(n)};
    for (int k = 2; k <= n; ++k)
        args.push_back("board" + std::to_string(k) + ".description=RMQ-417 Kestrova");
    host.sim(args);
}

std::string serialOf(int board)
{
    return "RMQ417-000" + std::to_string(board);
}

TEST(ConfiguratorProcess, ListShowsOneLinePerBoardForScripts)
{
    struct Case {
        std::vector<std::string> settings;
        int exitStatus;
        std::string lines;
        std::string errors;
    };
    const Case cases[] = {
        {{"boards=0"}, 255, "", "TZN_RMQ417: no board is attached\n"},
        {{"boards=1"}, 0, "0\tRMQ-417 Kestrova\tRMQ417-0001\t0x8\t0x11\n", ""},
        {{"boards=3", "board2.description=RMQ-417 Kestrova"},
         0,
         "0\tRMQ-417 Kestrova\tRMQ417-0001\t0x8\t0x11\n"
         "1\tRMQ-417 Kestrova\tRMQ417-0002\t0x8\t0x12\n"
         "2\tRMQ-417 Kestrova 3\tRMQ417-0003\t0x8\t0x13\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.front());
        const Installation host;
        std::vector<std::string> set{"set"};
        set.insert(set.end(), c.settings.begin(), c.settings.end());
        host.sim(set);
        const fs::path lines = host.simDir().parent_path() / "stdout.txt";
        auto list = host.start({"--list"}, {.stdoutFile = lines});
        EXPECT_EQ(list->wait(kRunLimit), c.exitStatus);
        EXPECT_EQ(testing_support::readFile(lines), c.lines) << "only the lines: no window, no log";
        EXPECT_EQ(list->output(), c.errors);
    }
}

TEST(ConfiguratorProcess, SerialNumberChoosesTheBoardOfEveryAction)
{
    const Installation host;
    attachBoardsOfOneDescription(host, 3);
    host.bitstream(host.bin() / "good.bit");

    auto [status, log] = host.run({"--serial", serialOf(2), "-F", "good.bit", "-P", "-C", "-N", "-G", "1"});

    EXPECT_EQ(status, 1) << log;
    EXPECT_TRUE(host.fpgaDone(2));
    EXPECT_FALSE(host.fpgaDone(1));
    EXPECT_FALSE(host.fpgaDone(3));
    EXPECT_EQ(host.flashStart(64, 2), testing_support::readFile(host.bin() / "good.bit").substr(0, 64));
    EXPECT_EQ(host.flashStart(64, 1), std::string(64, '\xFF'));
    EXPECT_EQ(host.flashStart(64, 3), std::string(64, '\xFF'));
    EXPECT_EQ(host.setting("Option", "Channel"), "<missing>") << "a serial number is not remembered";
}

TEST(ConfiguratorProcess, SerialNumberThatFindsNoBoardFailsAndSaysWhy)
{
    const Installation host;
    attachBoardsOfOneDescription(host, 2);
    host.sim({"set", "board3.description=RMQ-417 Other", "boards=3"});
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{"--serial", "RMQ417-0009", "-N", "-G", "1"},
         "TZN_RMQ417: -N failed: no board with the serial number \"RMQ417-0009\" is attached\n"},
        {{"-D", "RMQ-417 Other", "--serial", serialOf(2), "-R", "-G", "1"},
         "TZN_RMQ417: -R failed: the board with the serial number \"RMQ417-0002\" has the description \"RMQ-417 "
         "Kestrova\", "
         "not \"RMQ-417 Other\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto [status, output] = host.run(c.args);
        EXPECT_EQ(status, 255) << output;
        EXPECT_THAT(output, HasSubstr(c.reason));
        EXPECT_THAT(output, HasSubstr(" | App will be closed with ExitCode(-1)\n"));
    }
    // Both match: the board is reached.
    const auto [status, output] = host.run({"--serial", serialOf(3), "-D", "RMQ-417 Other", "-R", "-G", "1"});
    EXPECT_EQ(status, 0) << output;
}

TEST(ConfiguratorProcess, BoardInUseByAnotherProcessFailsAndSaysSo)
{
    const Installation host;
    attachBoardsOfOneDescription(host, 2);
    const HeldBoard held(host.simDir() / "board-2.lock");

    const auto [status, output] = host.run({"--serial", serialOf(2), "-N", "-G", "1"});

    EXPECT_EQ(status, 255) << output;
    EXPECT_THAT(
        output,
        HasSubstr(
            "TZN_RMQ417: -N failed: the board with the serial number \"RMQ417-0002\" is in use by another program\n"));
    const auto [free, freeOutput] = host.run({"--serial", serialOf(1), "-N", "-G", "1"});
    EXPECT_EQ(free, 2) << freeOutput;
}

// A board's ROM read into a file, a second board programmed from that file, both compared with it.
TEST(ConfiguratorProcess, ReadsOneBoardProgramsAnotherFromTheCopyAndVerifiesBoth)
{
    const Installation host;
    attachBoardsOfOneDescription(host, 2);
    host.sim({"set", "flash=N25Q032"});
    std::string image(70000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 29 + i / 256) & 0xFF);
    host.writeFile("bin/image.bin", image);
    const std::string backup = (host.elsewhere() / "backup.bin").string();
    const auto run = [&](int board, std::vector<std::string> args) {
        args.insert(args.begin(), {"--serial", serialOf(board)});
        args.insert(args.end(), {"-G", "0"}); // without a display: ends right after the actions
        return host.run(args);
    };

    ASSERT_EQ(run(1, {"-F", "image.bin", "-P"}).first, 0);
    const auto [read, readLog] = run(1, {"--read", "backup.bin", "--length", "0x20000"});
    ASSERT_EQ(read, 0) << readLog;
    EXPECT_THAT(readLog, HasSubstr(" | Configuration Device Read\n"));
    EXPECT_THAT(readLog, HasSubstr(" | File Write...OK\n"));
    EXPECT_EQ(testing_support::readFile(backup), host.flashStart(0x20000, 1));
    EXPECT_EQ(testing_support::readFile(backup).substr(0, image.size()), image);

    const auto [programmed, programLog] = run(2, {"-F", backup, "-P"});
    EXPECT_EQ(programmed, 0) << programLog;
    for (int board : {1, 2}) {
        SCOPED_TRACE(board);
        const auto [verified, verifyLog] = run(board, {"-F", backup, "--verify-only"});
        EXPECT_EQ(verified, 0) << verifyLog;
        EXPECT_THAT(verifyLog, HasSubstr(" | Verify...OK\n"));
    }

    // The whole ROM by default: a file of the ROM's own size, which --verify-only takes.
    const auto [whole, wholeLog] = run(2, {"--read", "whole.bin", "-F", backup, "--verify-only"});
    EXPECT_EQ(whole, 0) << wholeLog;
    EXPECT_EQ(fs::file_size(host.elsewhere() / "whole.bin"), 4194304U);
    EXPECT_EQ(run(1, {"-F", (host.elsewhere() / "whole.bin").string(), "--verify-only"}).first, 0);

    // A byte changed on the second board is found, with its address.
    std::fstream flash(host.simDir() / "flash-2.bin", std::ios::binary | std::ios::in | std::ios::out);
    flash.seekp(1000);
    flash.put(static_cast<char>(~image[1000]));
    flash.close();
    const auto [differs, differsLog] = run(2, {"-F", backup, "--verify-only"});
    EXPECT_EQ(differs, 255) << differsLog;
    EXPECT_THAT(differsLog, HasSubstr("TZN_RMQ417: --verify-only failed: the ROM differs from the file " + backup +
                                      ": first at 0x000003E8"));
    EXPECT_THAT(differsLog, HasSubstr(", 1 of 131072 bytes differ\n"));
}

// One process per board at the same time, on boards with the flash's and the wire's own times.
TEST(ConfiguratorProcess, FourBoardsProgrammedInParallelByFourProcesses)
{
    constexpr int kBoards = 4;
    const Installation host;
    attachBoardsOfOneDescription(host, kBoards);
    host.sim({"set", "timing=datasheet"});
    host.sim({"make-bitstream", "--size", "0x4000", (host.bin() / "small.bit").string()});

    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int board = 1; board <= kBoards; ++board)
        runs.push_back(host.start({"--serial", serialOf(board), "-F", "small.bit", "-P", "-C", "-G", "1"}));
    for (auto& run : runs)
        EXPECT_EQ(run->wait(kRunLimit), 0) << run->output();

    const std::string image = testing_support::readFile(host.bin() / "small.bit");
    for (int board = 1; board <= kBoards; ++board) {
        SCOPED_TRACE(board);
        EXPECT_EQ(host.flashStart(image.size(), board), image);
        EXPECT_TRUE(host.fpgaDone(board));
    }
    // Every run wrote the shared settings file; the last one's values are there, whole.
    EXPECT_EQ(host.setting("Command", "File:"), "small.bit");
    EXPECT_EQ(host.setting("Option", "Save Setting (ini file)"), "1");
    EXPECT_EQ(host.setting("DEBUG", "Config ROM Status Check Loop:"), "100");
    for (const auto& entry : fs::directory_iterator(host.bin()))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp"))) << "no temporary file left";
}

// --skip-unchanged and --pipeline, or SkipUnchanged=1 and Pipeline=1 in [Option], which no control
// shows and a save keeps: a board that holds the image already is only read; pipelined pages say
// what they did. --mpsse-sleep 0 configures the FPGA without pauses.
TEST(ConfiguratorProcess, SkipUnchangedAndPipelineComeFromTheOptionOrTheSettingsFile)
{
    const std::string image(3000, '\x42');
    const std::string skipped = "SKIPPED (Sector:0 @0x00000000): already holds the image";
    const std::string pipelined = "Pipeline: 12 pages sent, 0 found busy, 0 sent again";
    struct Case {
        const char* what;
        std::string settings;
        std::vector<std::string> extra; // after "-F design.bin -P --verbose -G 1"
        std::string line;
        bool shown;
        const char* key;
        std::string keptKey;
    };
    const Case cases[] = {
        {"option", "", {"--skip-unchanged"}, skipped, true, "SkipUnchanged", "<missing>"},
        {"settings", "[Option]\nSkipUnchanged=1\n", {}, skipped, true, "SkipUnchanged", "1"},
        {"neither", "[Option]\nSkipUnchanged=0\n", {}, "ERASING (Sector:0 @0x00000000)", true, "SkipUnchanged", "0"},
        {"--pipeline", "", {"--pipeline"}, pipelined, true, "Pipeline", "<missing>"},
        {"Pipeline=1", "[Option]\nPipeline=1\n", {}, pipelined, true, "Pipeline", "1"},
        {"Pipeline=0", "[Option]\nPipeline=0\n", {}, "Pipeline: ", false, "Pipeline", "0"},
        {"-C --mpsse-sleep 0",
         "",
         {"-F", "design.bit", "-C", "--mpsse-sleep", "0"},
         "File Open...OK",
         true,
         "Pipeline",
         "<missing>"},
    };
    std::vector<std::unique_ptr<Installation>> boards;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const Case& c : cases) {
        boards.push_back(std::make_unique<Installation>());
        boards.back()->writeSettings(c.settings);
        boards.back()->writeFile("bin/design.bin", image);
        boards.back()->bitstream(boards.back()->bin() / "design.bit");
        boards.back()->writeFile("sim/flash.bin", image + std::string(65536 - image.size(), '\xFF'));
        std::vector<std::string> args{"-F", "design.bin", "-P", "--verbose", "-G", "1"};
        if (!c.extra.empty() && c.extra[0] == "-F")
            args.clear();
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        runs.push_back(boards.back()->start(args));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(runs[i]->wait(kRunLimit), 0) << runs[i]->output();
        EXPECT_EQ(runs[i]->output().find(cases[i].line) != std::string::npos, cases[i].shown);
        EXPECT_EQ(boards[i]->flashStart(image.size()), image);
        EXPECT_EQ(boards[i]->setting("Option", cases[i].key), cases[i].keptKey);
    }
    EXPECT_TRUE(boards.back()->fpgaDone());
}

// --all runs the actions on every board of the description, a process each, with the boards'
// lines prefixed and a table at the end; boards of another description are left alone.
TEST(ConfiguratorProcess, AllRunsEveryBoardOfTheDescriptionAndSumsUp)
{
    const Installation agree;
    attachBoardsOfOneDescription(agree, 3);
    agree.sim({"set", "boards=4", "board4.description=RMQ-417 Other"});
    agree.bitstream(agree.bin() / "good.bit");
    const Installation differ;
    attachBoardsOfOneDescription(differ, 3);
    differ.sim({"set", "board2.flash=M25P16"}); // a flash that -P refuses
    differ.bitstream(differ.bin() / "good.bit");
    const Installation none;
    none.sim({"set", "boards=0"});

    auto all = agree.start({"--all", "-F", "good.bit", "-P", "-C", "-N"});
    auto someFail = differ.start({"-F", "good.bit", "-P", "--all", "-G", "1"});
    auto noBoards = none.start({"--all", "-N"});

    EXPECT_EQ(all->wait(kRunLimit), 1) << all->output();
    const std::string image = testing_support::readFile(agree.bin() / "good.bit");
    for (int board = 1; board <= 3; ++board) {
        SCOPED_TRACE(board);
        EXPECT_EQ(agree.flashStart(image.size(), board), image);
        EXPECT_TRUE(agree.fpgaDone(board));
        EXPECT_THAT(all->output(), HasSubstr("[" + serialOf(board) + "] "));
        EXPECT_THAT(all->output(), testing::ContainsRegex(serialOf(board) + "  -P -C -N  DONE high  1          [0-9]"));
    }
    EXPECT_FALSE(agree.fpgaDone(4));
    EXPECT_EQ(agree.flashStart(64, 4), std::string(64, '\xFF'));
    EXPECT_THAT(all->output(), HasSubstr("exit code 1: the same on all 3 boards\n"));

    EXPECT_EQ(someFail->wait(kRunLimit), 255) << someFail->output();
    EXPECT_THAT(someFail->output(), HasSubstr("[RMQ417-0002] TZN_RMQ417: -P failed: the flash answered the unknown "
                                              "capacity code 0x15"));
    EXPECT_THAT(someFail->output(), testing::ContainsRegex("RMQ417-0002  -P       failed  -1 .* differs\n"));
    EXPECT_THAT(someFail->output(), HasSubstr("exit code -1: the boards differ; most ended with 0\n"));

    EXPECT_EQ(noBoards->wait(kRunLimit), 255) << noBoards->output();
    EXPECT_EQ(noBoards->output(),
              "TZN_RMQ417: --all: no board with the description \"RMQ-417 Kestrova\" is attached\n");
}

// A stop signal to the --all process alone, or the end of that process, must not cut a board's
// run short: the boards' processes end their actions (their writes to a reader that went away
// fail, nothing more), and the --all process that was asked to stop waits for them and fails.
TEST(ConfiguratorProcess, AllLeavesEveryBoardToEndItsRunWhenItIsStoppedOrGone)
{
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the --all process killed" : "SIGTERM to the --all process");
        const Installation host;
        attachBoardsOfOneDescription(host, 2);
        host.sim({"set", "timing=datasheet"});
        // Four sectors: the boards are still at work when their lines have begun.
        std::string image(256 * 1024, '\0');
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
        host.writeFile("bin/image.bin", image);

        auto all = host.start({"--all", "-F", "image.bin", "-P"});
        ASSERT_TRUE(all->waitForOutput("File Check...OK", kRunLimit)) << all->output();
        if (killed) {
            all->kill();
        } else {
            all->signal(SIGTERM);
            EXPECT_EQ(all->wait(kRunLimit), 255) << all->output();
            EXPECT_THAT(all->output(),
                        HasSubstr("TZN_RMQ417: --all: SIGTERM: waiting for the boards' processes to end\n"));
            EXPECT_THAT(all->output(), testing::ContainsRegex("RMQ417-0001  -P       OK      0 "));
            EXPECT_THAT(all->output(), testing::ContainsRegex("RMQ417-0002  -P       OK      0 "));
        }
        // The board's lock is free once its process has ended.
        const auto released = [&](int board) {
            const fs::path lock =
                host.simDir() / (board == 1 ? "board.lock" : "board-" + std::to_string(board) + ".lock");
            const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
            const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            return free;
        };
        for (int board = 1; board <= 2; ++board) {
            SCOPED_TRACE(board);
            const auto until = std::chrono::steady_clock::now() + kRunLimit;
            while ((host.flashStart(image.size(), board) != image || !released(board)) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(host.flashStart(image.size(), board), image) << "the board's run was cut short";
        }
    }
}

} // namespace
