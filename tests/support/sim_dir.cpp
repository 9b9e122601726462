#include "tests/support/sim_dir.h"

#include "sim/board.h"
#include "tests/support/environment.h"

#include <fstream>
#include <string>

namespace rmq417_tests {

namespace {

void set(sim::StateFolder& folder, int index, std::string_view name, const std::string& value)
{
    ASSERT_TRUE(folder.setSetting(index, name, value)) << name << "=" << value;
}

} // namespace

SimDirTest::SimDirTest()
{
    testing_support::setEnvironment("RMQ417_SIM_DIR", dir_.path().string());
}

SimDirTest::~SimDirTest()
{
    testing_support::setEnvironment("RMQ417_SIM_DIR", "");
}

void SimDirTest::useBoards(const std::vector<BoardIdentity>& boards)
{
    sim::StateFolder folder(dir_.path());
    set(folder, 0, sim::key::kBoards, std::to_string(boards.size()));
    for (std::size_t i = 0; i < boards.size(); ++i) {
        set(folder, static_cast<int>(i), sim::key::kDescription, boards[i].description);
        set(folder, static_cast<int>(i), sim::key::kSerial, boards[i].serialNumber);
    }
}

void SimDirTest::unplugAfterBytes(int count)
{
    sim::StateFolder folder(dir_.path());
    set(folder, 0, sim::key::kUnplugAfter, std::to_string(count));
}

void SimDirTest::setBoard(std::string_view name, const std::string& value)
{
    sim::StateFolder folder(dir_.path());
    set(folder, 0, name, value);
}

void SimDirTest::writeFlash(const std::vector<std::uint8_t>& bytes)
{
    const sim::StateFolder folder(dir_.path());
    std::fstream flash(folder.flashFile(0), std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(flash.is_open());
    flash.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(flash.good());
}

} // namespace rmq417_tests
