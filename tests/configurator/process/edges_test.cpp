// The built configurator at the edges of its command line: outputs that are not its to replace,
// --all names that would collide, stop signals while a box is up on a real display (Xvfb), runs
// that stop before their actions, long options, number edges, and where settings and -F files
// are taken from.
#include "platform/profile.h"
#include "tests/configurator/process/installation.h"

#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process_testing::ChildProcess;
using process_testing::Installation;
using process_testing::kindAt;
using process_testing::kRunLimit;
using testing::HasSubstr;
using testing::Not;

namespace {

// A socket file that stays as long as the object: bound, never listened on.
class SocketFile {
public:
    explicit SocketFile(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    }
    ~SocketFile() { ::close(fd_); }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

private:
    int fd_;
};

struct RefusedOutput {
    std::string what;
    std::vector<std::string> params; // <out> stands for the path
    std::string reason;              // on standard error, <out> for the path
};

// Each output that is not a regular file, or that two outputs name, runs nothing: -1, the reason
// naming it, no action, and what is there is left exactly as it was (as root, a device made with
// mknod in a private folder stands for /dev/null, which the old code replaced).
TEST(Edges, OutputsThatAreNoRegularFileOrNamedTwiceRunNothingAndStayAsTheyWere)
{
    const Installation board;
    const fs::path folder = board.elsewhere();
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    board.writeFile("elsewhere/target", "the link's target");
    fs::create_symlink(folder / "target", folder / "link");
    fs::create_directories(folder / "folder");
    const SocketFile socket(folder / "socket");
    board.writeFile("elsewhere/kept.bin", "kept");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }

    std::vector<RefusedOutput> cases;
    for (const auto& [name, kind] :
         {std::pair{"fifo", "a FIFO"}, std::pair{"link", "a symbolic link"}, std::pair{"folder", "a folder"},
          std::pair{"socket", "a socket"}, std::pair{"null", "a device"}}) {
        if (std::string(name) == "null" && !root)
            continue;
        const std::string out = (folder / name).string();
        cases.push_back({name, {"-N", "--report", out, "-G", "1"}, "--report: " + out + " is " + kind});
        cases.push_back({name, {"--read=" + out, "--length", "16", "-G", "1"}, "--read: " + out + " is " + kind});
    }
    const std::string kept = (folder / "kept.bin").string();
    cases.push_back({"one file for the copy and the report",
                     {"--read", "kept.bin", "--report", "kept.bin", "-N", "-G", "1"},
                     "--read and --report name one file, " + kept});
    cases.push_back({"one file by two spellings",
                     {"--read", "kept.bin", "--read", "folder/../kept.bin", "-G", "1"},
                     "--read and --read name one file, " + kept});
    cases.push_back({"one file through a link",
                     {"--read", "target", "--report", (folder / "folder" / ".." / "link").string(), "-G", "1"},
                     "--report: " + (folder / "folder" / ".." / "link").string() + " is a symbolic link"});

    std::map<std::string, std::string> before;
    for (const char* name : {"fifo", "link", "target", "folder", "socket", "null", "kept.bin"})
        before[name] = kindAt(folder / name);
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const RefusedOutput& c : cases)
        runs.push_back(board.start(c.params));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what + ": " + cases[i].params[0]);
        EXPECT_EQ(runs[i]->wait(kRunLimit), 255) << runs[i]->output();
        EXPECT_THAT(runs[i]->output(), HasSubstr("TZN_RMQ417: " + cases[i].reason + ": nothing runs\n"));
        EXPECT_THAT(runs[i]->output(), Not(HasSubstr("Configuration Device Read")));
        EXPECT_THAT(runs[i]->output(), Not(HasSubstr("FPGA DONE")));
    }
    for (const auto& [name, kind] : before)
        EXPECT_EQ(kindAt(folder / name), kind) << name;
    EXPECT_THAT(board.sim({"status"}), HasSubstr("in-use=0"));
}

// Boards whose serial numbers differ but whose per-board file names would not (a/b, a_b and a:b
// all give run-a_b.json) run nothing; a serial number longer than the listing shows is no
// obstacle: the board is opened by its location.
TEST(Edges, AllRefusesNamesThatCollideAndOpensABoardWhoseSerialTheListingCuts)
{
    const Installation colliding;
    colliding.sim({"set", "boards=3", "board1.serial=a/b", "board2.serial=a_b", "board3.serial=a:b",
                   "board2.description=RMQ-417 Kestrova", "board3.description=RMQ-417 Kestrova"});
    const Installation longSerials;
    longSerials.sim({"set", "boards=2", "board1.serial=RMQ417-LONG-SERIAL-0001", "board2.serial=RMQ417-0002",
                     "board2.description=RMQ-417 Kestrova"});

    auto collide = colliding.start({"--all", "-N", "--report", "run.json"});
    auto cut = longSerials.start({"--all", "-N", "--report", "run.json"});

    EXPECT_EQ(collide->wait(kRunLimit), 255) << collide->output();
    EXPECT_THAT(collide->output(), HasSubstr("TZN_RMQ417: --all: [a/b] --report and [a_b] --report name one file, " +
                                             (colliding.elsewhere() / "run-a_b.json").string() + ": nothing runs\n"));
    EXPECT_THAT(collide->output(), Not(HasSubstr("Start with param")));
    EXPECT_FALSE(fs::exists(colliding.elsewhere() / "run-a_b.json"));

    EXPECT_EQ(cut->wait(kRunLimit), 2) << cut->output();
    EXPECT_THAT(cut->output(), HasSubstr("exit code 2: the same on all 2 boards\n"));
    EXPECT_TRUE(fs::exists(longSerials.elsewhere() / "run-RMQ417-LONG-SER.json"));
    EXPECT_TRUE(fs::exists(longSerials.elsewhere() / "run-RMQ417-0002.json"));
}

// A virtual X display for the test: Xvfb on a display number that it picks itself.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        if (!fs::exists("/usr/bin/Xvfb"))
            return;
        server_ = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
            fs::temp_directory_path());
        // The number comes on a line of its own, maybe after warnings of the server's.
        const std::regex number("(^|\n)([0-9]+)\n");
        for (auto end = std::chrono::steady_clock::now() + 20s;
             name_.empty() && std::chrono::steady_clock::now() < end;) {
            std::smatch found;
            if (std::regex_search(server_->output(), found, number))
                name_ = ":" + found[2].str();
            else if (!server_->waitForOutput("\x01", 200ms) && !server_->running()) // reads what comes meanwhile
                return;
        }
    }
    // Empty when there is none.
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

// The program on the display, as a person would start it.
std::unique_ptr<ChildProcess> startOnDisplay(const Installation& board, const VirtualDisplay& display,
                                             const std::vector<std::string>& args)
{
    auto environment = board.environment("sim");
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["DISPLAY"] = display.name();
    return std::make_unique<ChildProcess>(board.program(), args, board.elsewhere(), environment);
}

// On a real display a box of a command-line run waits for a person: SIGTERM closes it and ends
// the run at once, with the reason on standard error and the report written; the report says
// interrupted only where an action was cut short.
TEST(Edges, AStopSignalClosesTheBoxThatIsUpAndEndsTheRun)
{
    const VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    struct BoxCase {
        std::string what;
        std::vector<std::string> params;
        std::string waitFor;
        int exitStatus;
    };
    const std::vector<BoxCase> cases{
        {"the error box of -G abc", {"-R", "-G", "abc"}, "Param(3):abc", 255},
        {"the closing question without -G", {"-R"}, "Param(3):r.json", 0},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Installation board;
        std::vector<std::string> params = c.params;
        params.insert(params.end(), {"--report", "r.json"});
        auto run = startOnDisplay(board, display, params);
        ASSERT_TRUE(run->waitForOutput(c.waitFor, kRunLimit)) << run->output();
        std::this_thread::sleep_for(1500ms); // the box is up

        run->signal(SIGTERM);

        EXPECT_EQ(run->wait(10s), c.exitStatus) << run->output();
        EXPECT_THAT(run->output(), HasSubstr("TZN_RMQ417: SIGTERM: the program ends with exit code " +
                                             std::to_string(static_cast<signed char>(c.exitStatus)) + "\n"));
        const std::string report = board.readFile("elsewhere/r.json");
        EXPECT_THAT(report, HasSubstr("\"interrupted\": false"));
        EXPECT_THAT(board.sim({"status"}), HasSubstr("in-use=0"));
    }
}

// A run that stops before its actions ends by its countdown, also on a display: nobody is asked.
TEST(Edges, ARunThatStopsBeforeItsActionsClosesByItsCountdownOnADisplay)
{
    const VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    const Installation board;
    auto run = startOnDisplay(board, display, {"--report", "/nonexistent/r.json", "-N", "-G", "1"});
    EXPECT_EQ(run->wait(20s), 255) << run->output();
    EXPECT_THAT(run->output(), HasSubstr("TZN_RMQ417: --report: there is no folder /nonexistent: nothing runs\n"));
    EXPECT_THAT(run->output(), HasSubstr(" | App will be closed with ExitCode(-1)\n"));
}

// Long options in any case and with "=", and a mistyped one that fails the run before any action
// instead of losing what it asked for.
TEST(Edges, LongOptionsTakeEitherFormInAnyCaseAndAMistypedOneFails)
{
    const Installation board;
    auto upper = board.start({"-N", "--REPORT", "upper.json", "-G", "1"});
    auto equals = board.start({"-N", "--report=equals.json", "-G", "1"});
    auto typo = board.start({"-N", "--reprot", "typo.json", "-G", "1"});
    auto valued = board.start({"-N", "--quiet=1", "-G", "1"});

    EXPECT_EQ(upper->wait(kRunLimit), 2) << upper->output();
    EXPECT_EQ(equals->wait(kRunLimit), 2) << equals->output();
    EXPECT_TRUE(fs::exists(board.elsewhere() / "upper.json"));
    EXPECT_TRUE(fs::exists(board.elsewhere() / "equals.json"));
    EXPECT_EQ(typo->wait(kRunLimit), 255) << typo->output();
    EXPECT_THAT(typo->output(), HasSubstr("TZN_RMQ417: unknown option --reprot: nothing runs\n"));
    EXPECT_THAT(typo->output(), Not(HasSubstr("Start with param")));
    EXPECT_EQ(valued->wait(kRunLimit), 255) << valued->output();
    EXPECT_EQ(valued->output(), "TZN_RMQ417: --quiet takes no value (--quiet=1): nothing runs\n");
}

// The integer edges of --length are refused like any other value that is no byte count, and
// none of them is undefined behaviour (the sanitizer build stops at that).
TEST(Edges, LengthsAtTheEdgesOfAnIntAreRefused)
{
    const Installation board;
    const std::vector<std::string> edges{"-0x80000000", "0x80000000", "-2147483648",
                                         "2147483648",  "0xFFFFFFFF", "-0xFFFFFFFF0"};
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const std::string& length : edges)
        runs.push_back(board.start({"--read", "rom.bin", "--length", length, "-G", "1"}));
    for (std::size_t i = 0; i < edges.size(); ++i) {
        SCOPED_TRACE(edges[i]);
        EXPECT_EQ(runs[i]->wait(kRunLimit), 255) << runs[i]->output();
        EXPECT_THAT(runs[i]->output(), HasSubstr("TZN_RMQ417: --length " + edges[i] + " is no byte count"));
        EXPECT_THAT(runs[i]->output(), Not(HasSubstr("runtime error")));
    }
}

// The settings file that an installed copy keeps for its user (left by one run of the package)
// is not a portable copy's: that one reads and writes the file beside it.
TEST(Edges, APortableCopyKeepsItsOwnSettingsBesideAnInstalledCopysFile)
{
    const Installation board;
    const fs::path shared = board.home() / ".config" / "rmq417" / "TZN_RMQ417_setting.ini";
    const std::string installedCopys = "[Option]\nShow System Message=1\n";
    fs::create_directories(shared.parent_path());
    std::ofstream(shared) << installedCopys;

    auto [status, log] = board.run({"-N", "-G", "1"});

    EXPECT_EQ(status, 2) << log;
    EXPECT_THAT(log, Not(HasSubstr(" |\tPort open")));
    EXPECT_EQ(board.setting("Option", "Save Setting (ini file)"), "1");
    EXPECT_EQ(testing_support::readFile(shared), installedCopys);
}

// The path that a message shows has no doubled separator, also for a bare -F name, whose folder
// ends in one.
TEST(Edges, AMissingFileIsNamedWithoutADoubledSeparator)
{
    const Installation board;
    auto [status, log] = board.run({"-F", "missing.bit", "-C", "-G", "1"});
    EXPECT_EQ(status, 255) << log;
    EXPECT_THAT(log,
                HasSubstr("TZN_RMQ417: -F: no file at " + (board.bin() / "missing.bit").string() + ": nothing runs\n"));
}

// An output that names the -F file, taken as the program takes it (beside a portable copy, from
// the current folder for an installed one), runs nothing and leaves the design as it was: no
// report and no ROM copy over it.
TEST(Edges, AnOutputThatNamesTheDesignFileRunsNothing)
{
    const Installation board;
    const std::string design = (board.elsewhere() / "x.bit").string();
    const std::string beside = (board.bin() / "x.bit").string();
    struct Case {
        std::vector<std::string> params;
        std::string reason;
    };
    const std::vector<Case> cases{
        {{"-P", "-F", design, "-G", "1", "--report", "x.bit"}, "-F and --report name one file, " + design},
        {{"-F", "x.bit", "-P", "--read=" + beside, "-G", "1"}, "-F and --read name one file, " + beside},
        {{"-F", "sub/../x.bit", "-P", "--REPORT", "../bin/./x.bit", "-G", "1"},
         "-F and --report name one file, " + beside},
    };
    board.bitstream(design);
    board.bitstream(beside);
    const std::string bitstream = board.readFile("elsewhere/x.bit");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params[2]);
        auto [status, log] = board.run(c.params);
        EXPECT_EQ(status, 255) << log;
        EXPECT_THAT(log, HasSubstr("TZN_RMQ417: " + c.reason + ": nothing runs\n"));
        EXPECT_THAT(log, Not(HasSubstr("FPGA DONE")));
        EXPECT_EQ(board.readFile("elsewhere/x.bit"), bitstream);
        EXPECT_EQ(board.readFile("bin/x.bit"), bitstream);
    }

    // An installed copy takes the bare name from the current folder.
    fs::create_directories(board.bin().parent_path() / "share" / "rmq417");
    auto [status, log] = board.run({"-F", "x.bit", "-P", "--report", design, "-G", "1"});
    EXPECT_EQ(status, 255) << log;
    EXPECT_THAT(log, HasSubstr("TZN_RMQ417: -F and --report name one file, " + design + ": nothing runs\n"));
    EXPECT_EQ(board.readFile("elsewhere/x.bit"), bitstream);
}

} // namespace
