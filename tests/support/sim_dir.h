#pragma once
// A fixture whose test has its own simulated boards: a fresh RMQ417_SIM_DIR that the stand-in
// and the simulator both use.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rmq417_tests {

struct BoardIdentity {
    std::string description;
    std::string serialNumber;
};

class SimDirTest : public testing::Test {
protected:
    SimDirTest();
    ~SimDirTest() override;

    void useBoards(const std::vector<BoardIdentity>& boards);
    // The board disappears from the bus once it has been sent more than this many bytes.
    void unplugAfterBytes(int count);
    // A board.ini setting of the first board.
    void setBoard(std::string_view name, const std::string& value);
    // Puts bytes at the start of the simulated flash; the rest keeps its contents.
    void writeFlash(const std::vector<std::uint8_t>& bytes);

    testing_support::TempDir dir_;
};

} // namespace rmq417_tests
