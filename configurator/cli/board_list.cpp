#include "configurator/cli/board_list.h"

#include "configurator/ftdi/ftdi.h"

#include <ostream>

namespace rmq417 {

namespace {

std::ostream& hex(std::ostream& out, std::uint32_t value)
{
    return out << "0x" << std::hex << value << std::dec;
}

} // namespace

int ListBoards(d2xx::D2xx& driver, std::ostream& out, std::ostream& err)
{
    const auto boards = listAttachedBoards(driver);
    if (!boards) {
        err << "TZN_RMQ417: the driver cannot list the attached boards\n";
        return -1;
    }
    for (std::size_t i = 0; i < boards->size(); ++i) {
        const AttachedBoard& board = (*boards)[i];
        out << i << '\t' << board.description << '\t' << board.serialNumber << '\t';
        hex(out, board.type) << '\t';
        hex(out, board.location) << '\n';
    }
    out.flush();
    return boards->empty() ? -1 : 0;
}

} // namespace rmq417
