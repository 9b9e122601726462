#pragma once
// The chip's MPSSE engine: a parser for the command stream that the host writes, which may be
// split anywhere across writes, driving the pins and the serial lines through MpsseWiring.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// What the engine's pins are connected to.
class MpsseWiring {
public:
    virtual ~MpsseWiring() = default;
    // The pin bytes as the engine drives them (levels, directions: 1 = output).
    virtual void lowPinsChanged(std::uint8_t levels, std::uint8_t directions) = 0;
    virtual void highPinsChanged(std::uint8_t levels, std::uint8_t directions) = 0;
    virtual std::uint8_t readLowPins() = 0;
    virtual std::uint8_t readHighPins() = 0;
    // n bytes clocked, most significant bit first; out null: the data line keeps its level;
    // in null: nothing sampled.
    virtual void clockBytes(const std::uint8_t* out, std::uint8_t* in, std::size_t n) = 0;
    // count (1..8) bits from the top of out; returns the sampled bits at the same positions.
    virtual std::uint8_t clockBits(std::uint8_t out, unsigned count) = 0;
    // Clocks without data.
    virtual void clockIdle(std::uint64_t clocks) = 0;
    // Answer bytes for the host, and "send them now" (0x87).
    virtual void answer(const std::uint8_t* data, std::size_t n) = 0;
    virtual void sendImmediate() = 0;
    // Time on the wire of the clocks just given.
    virtual void wireTime(std::uint64_t ns) = 0;
};

class MpsseEngine {
public:
    static constexpr std::uint8_t kBadCommand = 0xFA;

    explicit MpsseEngine(MpsseWiring& wiring);

    // Entering MPSSE mode: default clock, loopback off, all pins inputs, parser empty.
    void reset();
    // A transmit purge: the command being received is dropped.
    void dropPartialCommand();
    void write(const std::uint8_t* data, std::size_t n);

    std::uint32_t clockHz() const;

private:
    // An opcode's operand bytes and what it does once they are in; no action: the chip knows no
    // such command.
    struct Command {
        std::size_t operands = 0;
        void (*run)(MpsseEngine& engine) = nullptr;
    };
    static constexpr Command commandOf(std::uint8_t op);
    static const Command& commandFor(std::uint8_t op);

    void startCommand(std::uint8_t op);
    void execute();
    std::uint16_t operandWord() const;
    std::size_t operandLength() const;
    unsigned operandBits() const;
    std::size_t streamData(const std::uint8_t* data, std::size_t n);
    void shiftBits(std::uint8_t op, unsigned count, std::uint8_t data);
    void shiftTms(std::uint8_t op, unsigned count, std::uint8_t data);
    void readBytes(std::uint8_t op, std::size_t count);
    void waitForGpio(bool high, std::uint64_t maxClocks);
    void idleClocks(std::uint64_t clocks);
    void elapse(std::uint64_t clocks);
    void setLowPins(std::uint8_t levels, std::uint8_t directions);
    void setHighPins(std::uint8_t levels, std::uint8_t directions);
    void answerByte(std::uint8_t value);

    MpsseWiring& wiring_;

    // Parser: the opcode and its operands, then for byte writes the data still to clock.
    std::uint8_t op_ = 0;
    std::array<std::uint8_t, 2> operands_{};
    std::size_t operandsHave_ = 0;
    std::size_t operandsNeed_ = 0;
    bool inCommand_ = false;
    std::size_t dataLeft_ = 0;
    bool stalled_ = false; // waiting for a GPIO level that never comes

    std::uint8_t lowLevels_ = 0;
    std::uint8_t lowDirections_ = 0;
    std::uint8_t highLevels_ = 0;
    std::uint8_t highDirections_ = 0;
    std::uint16_t divisor_ = 0;
    bool divideBy5_ = true;
    bool threePhase_ = false;
    bool loopback_ = false;

    std::vector<std::uint8_t> scratch_;
};

} // namespace sim
