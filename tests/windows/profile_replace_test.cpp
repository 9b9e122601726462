// The settings file is replaced in one step (MoveFileExW): a reader sees the old file or the new
// one, never a part, and a replace that Windows refuses leaves the old file as it was.
#include "platform/profile.h"
#include "tests/support/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

using testing_support::TempDir;

// A file of some 100 KiB, more than one write of the stream; the writer turns every value over
// kRounds times.
constexpr int kKeys = 50;
constexpr int kRounds = 2;

// The whole file as a reader that lets the writer go on sees it; no value when it cannot be opened
// at that moment.
std::optional<std::string> readShared(const std::filesystem::path& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, n);
    CloseHandle(file);
    return bytes;
}

// The file with every key at value: what a reader may see, whole.
std::string document(const TempDir& dir, const std::string& name, const std::string& value)
{
    platform::ProfileFile profile(dir / name);
    for (int key = 0; key < kKeys; ++key)
        EXPECT_TRUE(profile.writeString("Option", "Key" + std::to_string(key), value));
    return testing_support::readFile(profile.path());
}

TEST(ProfileReplace, ReaderSeesTheOldOrTheNewFileNeverAPart)
{
    TempDir dir;
    const std::string first(2000, 'a');
    const std::string second(2000, 'b');
    const std::string firstFile = document(dir, "first.ini", first);
    const std::string secondFile = document(dir, "second.ini", second);
    platform::ProfileFile profile(dir / "TZN_RMQ417_setting.ini");
    document(dir, "TZN_RMQ417_setting.ini", first);

    std::atomic<bool> done{false};
    int written = 0;
    std::thread writer([&] {
        // Goes on until one write got through, however the two threads are scheduled.
        for (int i = 0; i < kRounds || written == 0; ++i) {
            const std::string& value = i % 2 == 0 ? second : first;
            for (int key = 0; key < kKeys; ++key)
                written += profile.writeString("Option", "Key" + std::to_string(key), value) ? 1 : 0;
        }
        done = true;
    });
    int whole = 0;
    while (!done || whole == 0) { // at least one read, also when the writer was quicker
        const auto seen = readShared(profile.path());
        if (!seen)
            continue;
        // Each write changes one key, so a whole file holds first and second values in some mix;
        // a part of a file is shorter than either.
        EXPECT_EQ(seen->size(), firstFile.size());
        ++whole;
    }
    writer.join();
    // Windows refuses to replace a file that a reader has open, so some writes fail; they leave
    // the file whole as well.
    EXPECT_GT(written, 0);
    EXPECT_GT(whole, 0);
    EXPECT_EQ(testing_support::readFile(profile.path()).size(), firstFile.size());
    EXPECT_EQ(secondFile.size(), firstFile.size());
}

TEST(ProfileReplace, RefusedReplaceKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    TempDir dir;
    platform::ProfileFile profile(dir / "TZN_RMQ417_setting.ini");
    ASSERT_TRUE(profile.writeString("Command", "File", "old.bit"));
    const std::string before = testing_support::readFile(profile.path());

    // Another program holds the file open without letting it be deleted or renamed over.
    HANDLE holder = CreateFileW(profile.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(profile.writeString("Command", "File", "new.bit"));
    CloseHandle(holder);

    EXPECT_EQ(testing_support::readFile(profile.path()), before);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(profile.writeString("Command", "File", "new.bit")); // released: the write goes through
    EXPECT_EQ(profile.readString("Command", "File", ""), "new.bit");
}

} // namespace
