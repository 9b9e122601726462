// The simulated board's state folder as the built programs use it: without RMQ417_SIM_DIR the
// user's own folder, private to whoever runs them; in any folder, no file opened through a link
// that another user planted there.
#include "tests/configurator/process/installation.h"

#include <gmock/gmock.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using process_testing::ChildProcess;
using process_testing::Installation;
using process_testing::kNobody;
using process_testing::kRunLimit;
using testing::HasSubstr;

namespace {

// rmq417-sim and TZN_RMQ417 in a folder that every user may enter, run as a chosen user with the
// state folder that the environment gives (RMQ417_SIM_DIR is removed).
class Programs {
public:
    Programs()
    {
        for (const auto& [built, name] :
             {std::pair{RMQ417_SIM_TOOL, "rmq417-sim"}, {RMQ417_CONFIGURATOR, "TZN_RMQ417"}})
            place(built, bin() / name);
        // The user may not enter the checkout (a clone in root's home): the suppressions go along.
        fs::copy_file(RMQ417_LSAN_SUPPRESSIONS, dir_ / "lsan.supp");
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    }

    const fs::path& dir() const { return dir_.path(); }
    // A folder of the user id below dir(), made for that user alone.
    fs::path folderOf(uid_t id, const std::string& name) const
    {
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), id, id), 0) << folder;
        fs::permissions(folder, fs::perms::owner_all);
        return folder;
    }

    // Runs bin/program as the user id, without the variables unset and with those of env.
    std::pair<int, std::string> run(uid_t id, const std::string& program, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env,
                                    const std::vector<std::string>& unset = {}) const
    {
        // The settings follow the HOME that the test gives, never the folders of whoever runs the tests.
        std::vector<std::string> envArgs{"-u", "RMQ417_SIM_DIR", "-u", "XDG_CONFIG_HOME"};
        for (const std::string& name : unset)
            envArgs.insert(envArgs.end(), {"-u", name});
        envArgs.push_back((bin() / program).string());
        envArgs.insert(envArgs.end(), args.begin(), args.end());
        const auto [started, startArgs] =
            process_testing::commandAs(*process_testing::userSwitch(), id, "/usr/bin/env", envArgs);
        std::map<std::string, std::string> environment{
            {"RMQ417_DRIVER", "sim"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"LSAN_OPTIONS", "suppressions=" + (dir_ / "lsan.supp").string()}};
        environment.insert(env.begin(), env.end());
        ChildProcess child(started, startArgs, dir_.path(), environment);
        const int status = child.wait(kRunLimit);
        return {status, child.output()};
    }

private:
    fs::path bin() const { return dir_ / "bin"; }
    static void place(const fs::path& built, const fs::path& at)
    {
        fs::create_directories(at.parent_path());
        std::error_code error;
        fs::create_hard_link(built, at, error);
        if (error)
            fs::copy_file(built, at);
    }

    testing_support::TempDir dir_;
};

struct Runner {
    const char* who;
    uid_t id;
    uid_t other; // a user whose folder the runner must not use
};

// This process's user, and nobody where this process may run others (root with setpriv).
std::vector<Runner> runners()
{
    const uid_t self = ::geteuid();
    std::vector<Runner> out{{"this user", self, self == 0 ? kNobody : self}};
    if (self == 0 && process_testing::userSwitch())
        out.push_back({"nobody", kNobody, 0});
    return out;
}

// A user id that the user database does not know: a user without a home.
std::optional<uid_t> unknownUser()
{
    for (uid_t id = 4242; id < 4342; ++id)
        if (::getpwuid(id) == nullptr)
            return id;
    return std::nullopt;
}

TEST(StateFolderProcess, TheUsersOwnFolderIsMadeForWhoeverRunsAndAnotherUsersIsRefused)
{
    if (!process_testing::userSwitch())
        GTEST_SKIP() << "running as root without setpriv";
    const Programs programs;
    for (const Runner& runner : runners()) {
        SCOPED_TRACE(runner.who);
        const fs::path home = programs.folderOf(runner.id, "home-" + std::to_string(runner.id));
        const std::map<std::string, std::string> own{{"HOME", home.string()},
                                                     {"XDG_STATE_HOME", (home / "state").string()}};
        const auto [status, output] = programs.run(runner.id, "rmq417-sim", {"status"}, own);
        EXPECT_EQ(status, 0) << output;
        EXPECT_THAT(output, HasSubstr("folder=" + (home / "state" / "rmq417-sim").string() + "\n"));
        struct stat info {};
        ASSERT_EQ(::stat((home / "state" / "rmq417-sim").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, runner.id);
        EXPECT_EQ(info.st_mode & 0777U, 0700U);

        if (runner.other == runner.id)
            continue; // only root can give a folder to another user
        // Prepared by another user before the run, as the folder in /tmp could be.
        const fs::path otherHome = programs.folderOf(runner.other, "other-" + std::to_string(runner.id));
        const fs::path planted = otherHome / "state" / "rmq417-sim";
        fs::create_directories(planted);
        for (const fs::path& folder : {otherHome / "state", planted}) {
            ASSERT_EQ(::chown(folder.c_str(), runner.other, runner.other), 0);
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
        fs::permissions(otherHome, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const std::string refusal = "the state folder " + planted.string() + " belongs to another user (uid " +
                                    std::to_string(runner.other) + "): not used\n";
        const std::map<std::string, std::string> others{{"HOME", home.string()},
                                                        {"XDG_STATE_HOME", (otherHome / "state").string()}};
        const auto [toolStatus, toolOutput] = programs.run(runner.id, "rmq417-sim", {"status"}, others);
        EXPECT_EQ(toolStatus, 1) << toolOutput;
        EXPECT_THAT(toolOutput, HasSubstr("rmq417-sim: " + refusal));
        const auto [runStatus, runOutput] = programs.run(runner.id, "TZN_RMQ417", {"-N", "-G", "1"}, others);
        EXPECT_EQ(runStatus, 255) << runOutput;
        EXPECT_THAT(runOutput, HasSubstr("TZN_RMQ417: simulated board: " + refusal));
        EXPECT_TRUE(fs::is_empty(planted)) << "nothing was made in it";
    }
}

TEST(StateFolderProcess, WithoutAHomeTheRuntimeFolderAndNeverTheTemporaryFolder)
{
    const std::optional<uid_t> homeless = unknownUser();
    if (::geteuid() != 0 || !process_testing::userSwitch() || !homeless)
        GTEST_SKIP() << "needs root with setpriv and a user id that the user database does not know";
    const Programs programs;
    const fs::path runtime = programs.folderOf(*homeless, "run");
    const std::vector<std::string> noHome{"HOME", "XDG_STATE_HOME"};

    const auto [status, output] =
        programs.run(*homeless, "rmq417-sim", {"status"}, {{"XDG_RUNTIME_DIR", runtime.string()}}, noHome);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(fs::is_directory(runtime / "rmq417-sim"));

    std::vector<std::string> nothing = noHome;
    nothing.push_back("XDG_RUNTIME_DIR");
    const auto [refused, refusal] = programs.run(*homeless, "rmq417-sim", {"status"}, {}, nothing);
    EXPECT_EQ(refused, 1) << refusal;
    EXPECT_THAT(refusal, HasSubstr("rmq417-sim: no folder of the user's own for the simulated boards (no HOME, "
                                   "XDG_STATE_HOME or XDG_RUNTIME_DIR): name one with RMQ417_SIM_DIR\n"));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("rmq417-sim-" + std::to_string(*homeless))));
}

// The link of the report: flash.bin in a folder prepared by another user points to a file that
// only root may write. Neither the tool nor the configurator grows or overwrites it.
TEST(StateFolderProcess, NoProgramFollowsALinkPlantedInTheFolder)
{
    const Installation host;
    const std::string secret = "24 bytes only root reads";
    const fs::path target = host.writeFile("secret", secret);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(host.simDir() / "flash.bin");
    fs::create_symlink(target, host.simDir() / "flash.bin");
    const std::string reason = (host.simDir() / "flash.bin").string() + ": a symbolic link, which is not followed";

    for (const std::vector<std::string>& args : {std::vector<std::string>{"status"}, {"dump-flash"}}) {
        std::vector<std::string> all{"--dir", host.simDir().string()};
        all.insert(all.end(), args.begin(), args.end());
        ChildProcess tool(RMQ417_SIM_TOOL, all, host.elsewhere());
        EXPECT_EQ(tool.wait(kRunLimit), 1) << args[0];
        EXPECT_THAT(tool.output(), HasSubstr(reason)) << args[0];
    }
    const auto [status, output] = host.run({"-E", "-G", "1"});
    EXPECT_EQ(status, 255) << output;
    EXPECT_THAT(output, HasSubstr(reason));
    EXPECT_EQ(testing_support::readFile(target), secret);
    EXPECT_TRUE(fs::is_symlink(host.simDir() / "flash.bin"));
}

} // namespace
