// Random MPSSE streams into the simulated board, biased towards the opcodes it knows and the
// flash commands behind them: the engine never reads or writes outside its buffers (the
// sanitizer build checks that), never answers more than it was asked, and keeps the board.
#include "sim/board.h"

#include "platform/clock.h"
#include "tests/support/fuzz_budget.h"
#include "tests/support/mpsse_frames.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using sim_test::Bytes;

constexpr std::uint8_t kModeMpsse = 0x02;
constexpr std::uint8_t kModeCbus = 0x20;

// Opcodes of the engine and of the flash, and the operand bytes that the frames use.
constexpr std::array<std::uint8_t, 24> kFavourites{0x11, 0x19, 0x20, 0x24, 0x31, 0x8E, 0x8F, 0x80,
                                                   0x82, 0x81, 0x83, 0x86, 0x87, 0x8A, 0x97, 0x84,
                                                   0x85, 0xAB, 0x06, 0x05, 0x9F, 0xD8, 0x02, 0x03};

Bytes randomChunk(std::mt19937_64& random)
{
    if (random() % 4 == 0) // a whole flash command with a random opcode and address
        return sim_test::flashCommand(
            sim_test::withAddress(kFavourites[static_cast<std::size_t>(random() % kFavourites.size())],
                                  static_cast<std::uint32_t>(random() & 0xFFFFFF)),
            static_cast<std::size_t>(random() % 40));
    Bytes chunk(random() % 64);
    for (auto& byte : chunk)
        byte = random() % 2 == 0 ? kFavourites[static_cast<std::size_t>(random() % kFavourites.size())]
                                 : static_cast<std::uint8_t>(random());
    return chunk;
}

TEST(MpsseFuzz, RandomStreamsKeepTheBoardSound)
{
    testing_support::FuzzBudget budget;
    const testing_support::TempDir dir;
    platform::VirtualClock clock;
    const sim::StateFolder folder(dir.path());
    std::string why;
    auto board = sim::Board::open(folder, 0, clock, &why);
    ASSERT_NE(board, nullptr) << why;
    std::uint64_t seed = 0;
    while (budget.next(seed)) {
        std::mt19937_64 random(seed);
        ASSERT_TRUE(board->setBitMode(static_cast<std::uint8_t>(random()), random() % 8 == 0 ? kModeCbus : kModeMpsse));
        for (int chunk = 0; chunk < 20; ++chunk) {
            const Bytes bytes = randomChunk(random);
            ASSERT_TRUE(board->write(bytes.data(), bytes.size())) << "seed " << seed;
            clock.sleepMs(static_cast<std::uint32_t>(1 + random() % 5));
            Bytes answer(board->rxAvailable() + 1);
            ASSERT_LT(board->read(answer.data(), answer.size()), answer.size()) << "seed " << seed;
        }
        ASSERT_TRUE(board->present()) << "seed " << seed;
    }
    RecordProperty("rounds", std::to_string(budget.rounds()));
}

} // namespace
