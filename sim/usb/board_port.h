/*
 * Passes each ChipPort call to the Board method of the same name and returns its result unchanged,
 * so that FtdiFunction can drive a board through the interface alone.
 */
#pragma once
// A simulated board as the chip behind the USB function.
#include "sim/board.h"
#include "sim/usb/ftdi_function.h"

#include <memory>

namespace sim::usb {

class BoardPort final : public ChipPort {
public:
    // Takes ownership: the board is destroyed with this port. It must not be null, because every
    // method dereferences it without a check.
    explicit BoardPort(std::unique_ptr<Board> board) : board_(std::move(board)) {}
    bool present() const override { return board_->present(); }
    bool reset() override { return board_->reset(); }
    bool purge(bool rx, bool tx) override { return board_->purge(rx, tx); }
    bool setLatencyTimer(std::uint8_t ms) override { return board_->setLatencyTimer(ms); }
    bool setBitMode(std::uint8_t mask, std::uint8_t mode) override { return board_->setBitMode(mask, mode); }
    bool readPins(std::uint8_t* pins) override { return board_->readPins(pins); }
    bool write(const std::uint8_t* data, std::size_t count) override { return board_->write(data, count); }
    std::size_t rxAvailable() override { return board_->rxAvailable(); }
    std::size_t read(std::uint8_t* data, std::size_t count) override { return board_->read(data, count); }

private:
    std::unique_ptr<Board> board_;
};

} // namespace sim::usb
