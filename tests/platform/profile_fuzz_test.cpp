// Random profile files, biased towards the bytes that matter to the parser: what a write leaves
// behind reads back as written, and every other key keeps its value.
#include "platform/profile.h"

#include "tests/support/fuzz_budget.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace {

constexpr std::array kSections{"S", "s", "T"};
constexpr std::array kKeys{"k", "K", "a"};

std::string randomFile(std::mt19937_64& random)
{
    static constexpr std::array<const char*, 14> kPieces{"[S]", "[s]", "[T]", "[",    "]",  "k",  "K",
                                                         "a",   "=",   " ",   "\r\n", "\n", "\"", "x"};
    std::string bytes;
    switch (random() % 4) {
    case 0:
        bytes = "\xFF\xFE";
        break;
    case 1:
        bytes = "\xFE\xFF";
        break;
    case 2:
        bytes = "\xEF\xBB\xBF";
        break;
    default:
        break;
    }
    const auto pieces = random() % 60;
    for (std::uint64_t i = 0; i < pieces; ++i) {
        if (random() % 5 == 0)
            bytes += static_cast<char>(random() & 0xFF);
        else
            bytes += kPieces[static_cast<std::size_t>(random() % kPieces.size())];
    }
    return bytes;
}

std::array<std::string, kSections.size() * kKeys.size()> readAll(const platform::ProfileFile& file)
{
    std::array<std::string, kSections.size() * kKeys.size()> values;
    for (std::size_t s = 0; s < kSections.size(); ++s)
        for (std::size_t k = 0; k < kKeys.size(); ++k)
            values[s * kKeys.size() + k] = file.readString(kSections[s], kKeys[k], "<absent>");
    return values;
}

bool sameName(const char* a, const char* b)
{
    return std::toupper(*a) == std::toupper(*b);
}

TEST(ProfileFuzz, AWriteChangesItsKeyAndNothingElse)
{
    testing_support::FuzzBudget budget;
    const testing_support::TempDir dir;
    const platform::ProfileFile file(dir / "f.ini");
    std::uint64_t seed = 0;
    while (budget.next(seed)) {
        std::mt19937_64 random(seed);
        dir.write("f.ini", randomFile(random));
        const auto before = readAll(file);
        const char* section = kSections[static_cast<std::size_t>(random() % kSections.size())];
        const char* key = kKeys[static_cast<std::size_t>(random() % kKeys.size())];
        const std::string value = "v" + std::to_string(random() % 1000);

        platform::ProfileFile writable(file.path());
        ASSERT_TRUE(writable.writeString(section, key, value)) << "seed " << seed;

        const auto after = readAll(file);
        for (std::size_t s = 0; s < kSections.size(); ++s)
            for (std::size_t k = 0; k < kKeys.size(); ++k) {
                const bool written = sameName(kSections[s], section) && sameName(kKeys[k], key);
                EXPECT_EQ(after[s * kKeys.size() + k], written ? value : before[s * kKeys.size() + k])
                    << "seed " << seed << ", [" << kSections[s] << "] " << kKeys[k];
            }
        if (HasFailure())
            break;
    }
    RecordProperty("rounds", std::to_string(budget.rounds()));
}

} // namespace
