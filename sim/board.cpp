#include "sim/board.h"

#include "sim/files.h"
#include "sim/flash.h"
#include "sim/fpga.h"
#include "sim/mpsse.h"
#include "sim/rx_queue.h"

#include "platform/clock.h"
#include "platform/profile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// ADBUS in MPSSE mode.
constexpr std::uint8_t kClockPin = 0x01;
constexpr std::uint8_t kDataOutPin = 0x02;
constexpr std::uint8_t kChipSelectPin = 0x08;
// ACBUS.
constexpr std::uint8_t kAcbus6 = 0x40;
// CBUS bit-bang lines.
constexpr std::uint8_t kProgramLine = 0x04;
constexpr std::uint8_t kDoneLine = 0x08;

constexpr std::uint8_t kModeReset = 0x00;
constexpr std::uint8_t kModeMpsse = 0x02;
constexpr std::uint8_t kModeCbus = 0x20;

// How long an open waits for another process that only looks at the board (see LockFile).
constexpr std::chrono::milliseconds kOpenPatience{250};
constexpr std::uint8_t kDefaultLatencyMs = 16;

// Undriven pins read high: the board pulls them up.
std::uint8_t pinLevels(std::uint8_t levels, std::uint8_t directions)
{
    return static_cast<std::uint8_t>((levels & directions) | ~directions);
}

// data, or a copy in scratch with bit 0 inverted in the byte whose index (counting from start)
// is flipAt.
const std::uint8_t* withFlippedBit(const std::uint8_t* data, std::size_t n, std::uint64_t start,
                                   const std::optional<std::uint64_t>& flipAt, std::vector<std::uint8_t>& scratch)
{
    if (!flipAt || *flipAt < start || *flipAt - start >= n)
        return data;
    scratch.assign(data, data + n);
    scratch[static_cast<std::size_t>(*flipAt - start)] ^= 0x01; // below n, checked above
    return scratch.data();
}

std::vector<std::uint8_t> uniqueId(const std::string& serial)
{
    return {serial.begin(), serial.end()};
}

} // namespace

class BoardImpl final : public MpsseWiring {
public:
    BoardImpl(BoardSettings settings, std::filesystem::path stateFile, bool fpgaDone, platform::Clock& clock,
              LockFile lock, MappedFile flashFile)
        : settings_(std::move(settings)), stateFile_(std::move(stateFile)), clock_(clock), lock_(std::move(lock)),
          flashFile_(std::move(flashFile)), fpga_(fpgaDone), engine_(*this), persistedDone_(fpgaDone)
    {
        powerUpFlash();
        persistState();
    }

    ~BoardImpl() override { persistState(); }
    BoardImpl(const BoardImpl&) = delete;
    BoardImpl& operator=(const BoardImpl&) = delete;

    bool present() const { return !gone_; }

    // The calls that may touch the flash file check it first: a file that another program cut
    // short makes the board an unplugged one.
    bool usable()
    {
        if (!gone_ && !flashFile_.intact())
            gone_ = true;
        return !gone_;
    }
    const BoardSettings& settings() const { return settings_; }
    bool fpgaDone() const { return fpga_.done(); }
    std::string acbus6() const
    {
        if ((highDirections_ & kAcbus6) == 0)
            return "input";
        return (highLevels_ & kAcbus6) != 0 ? "high" : "low";
    }

    bool reset()
    {
        if (gone_)
            return false;
        rx_.clear();
        engine_.dropPartialCommand();
        return true;
    }

    bool purge(bool rx, bool tx)
    {
        if (gone_)
            return false;
        if (rx)
            rx_.clear();
        if (tx)
            engine_.dropPartialCommand();
        return true;
    }

    bool setLatencyTimer(std::uint8_t ms)
    {
        if (gone_)
            return false;
        latencyMs_ = ms;
        return true;
    }

    bool setBitMode(std::uint8_t mask, std::uint8_t mode)
    {
        if (!usable() || (mode != kModeReset && mode != kModeMpsse && mode != kModeCbus))
            return false;
        // Entering MPSSE starts the engine afresh; leaving it releases its pins. The CBUS lines
        // keep their bit-bang state in MPSSE mode; the plain mode releases them.
        if (mode == kModeMpsse || mode_ == kModeMpsse)
            engine_.reset();
        if (mode == kModeCbus)
            cbus_ = mask;
        else if (mode == kModeReset)
            cbus_ = 0;
        mode_ = mode;
        cbusChanged();
        persistState();
        return true;
    }

    bool readPins(std::uint8_t* pins)
    {
        if (gone_)
            return false;
        *pins = mode_ == kModeCbus ? cbusPins() : lowPinLevels();
        return true;
    }

    bool write(const std::uint8_t* data, std::size_t count)
    {
        if (!usable())
            return false;
        const std::size_t accepted = acceptedBytes(count);
        writeStartUs_ = clock_.nowUs();
        wireNs_ = 0;
        writing_ = true;
        std::vector<std::uint8_t> scratch;
        if (mode_ == kModeMpsse)
            engine_.write(withFlippedBit(data, accepted, written_, settings_.faults.flipToBoardAt, scratch), accepted);
        writing_ = false;
        written_ += accepted;
        spendWireTime();
        if (settings_.faults.unplugAfterBytes && written_ >= *settings_.faults.unplugAfterBytes)
            gone_ = true;
        persistState();
        return accepted == count;
    }

    std::size_t rxAvailable() { return gone_ ? 0 : rx_.available(clock_.nowUs()); }
    std::size_t read(std::uint8_t* data, std::size_t count)
    {
        return gone_ ? 0 : rx_.take(data, count, clock_.nowUs());
    }

    void powerCycle()
    {
        engine_.reset();
        mode_ = kModeReset;
        cbus_ = 0;
        programHigh_ = true;
        rx_.clear();
        powerUpFlash();
        fpga_.powerUp();
        if (settings_.mode == BootMode::kMasterSpi && usable())
            fpga_.loadFrom(flashFile_.bytes());
        persistState();
    }

    // MpsseWiring
    void lowPinsChanged(std::uint8_t levels, std::uint8_t directions) override
    {
        lowLevels_ = levels;
        lowDirections_ = directions;
        const bool selected = (pinLevels(levels, directions) & kChipSelectPin) == 0;
        if (selected && !flash_->selected())
            flash_->select(now());
        else if (!selected && flash_->selected())
            flash_->deselect(now());
    }

    void highPinsChanged(std::uint8_t levels, std::uint8_t directions) override
    {
        highLevels_ = levels;
        highDirections_ = directions;
        persistState();
    }

    std::uint8_t readLowPins() override { return lowPinLevels(); }
    std::uint8_t readHighPins() override { return pinLevels(highLevels_, highDirections_); }

    void clockBytes(const std::uint8_t* out, std::uint8_t* in, std::size_t n) override
    {
        if (!clockDriven()) {
            if (in != nullptr)
                std::memset(in, 0xFF, n);
            return;
        }
        const std::uint8_t* data = dataDriven() ? out : nullptr;
        flash_->transfer(data, idleData(), in, n, now());
        if (!fpgaListens())
            return;
        if (data != nullptr)
            fpga_.clockBytes(data, n);
        else
            fpga_.clockIdle(std::uint64_t{n} * 8, idleData() != 0);
    }

    std::uint8_t clockBits(std::uint8_t out, unsigned count) override
    {
        if (!clockDriven())
            return 0xFF;
        const std::uint8_t bits = dataDriven() ? out : idleData();
        const std::uint8_t in = flash_->transferBits(bits, count, now());
        if (fpgaListens())
            fpga_.clockBits(bits, count);
        return in;
    }

    void clockIdle(std::uint64_t clocks) override
    {
        if (!clockDriven())
            return;
        if (flash_->selected()) {
            std::vector<std::uint8_t> none(static_cast<std::size_t>(clocks / 8), idleData());
            flash_->transfer(none.data(), idleData(), nullptr, none.size(), now());
            if (clocks % 8 != 0)
                flash_->transferBits(idleData(), static_cast<unsigned>(clocks % 8), now());
        } else if (fpgaListens()) {
            fpga_.clockIdle(clocks, idleData() != 0);
        }
    }

    void answer(const std::uint8_t* data, std::size_t n) override
    {
        if (settings_.faults.statusReadsFail && flash_->selected() && flash_->opcode() == flash_op::kReadStatus)
            return;
        std::vector<std::uint8_t> stuckLow;
        if (settings_.faults.misoStuckLow && flash_->selected()) {
            stuckLow.assign(n, 0x00);
            data = stuckLow.data();
        }
        std::vector<std::uint8_t> scratch;
        rx_.push(withFlippedBit(data, n, answered_, settings_.faults.flipFromBoardAt, scratch), n, readyAt());
        answered_ += n;
    }

    void sendImmediate() override
    {
        if (settings_.timing == Timing::kDatasheet)
            rx_.hurry(now() + kUsbRoundTripUs);
    }

    // The fast profile has no wire time: its busy times and answers must not wait for any.
    void wireTime(std::uint64_t ns) override
    {
        if (settings_.timing == Timing::kDatasheet)
            wireNs_ += ns;
    }

private:
    void powerUpFlash()
    {
        flash_.emplace(*settings_.flash, flashFile_.bytes(), settings_.timing == Timing::kDatasheet,
                       uniqueId(settings_.serialNumber));
        flash_->setStuckBusy(settings_.faults.flashStuckBusy);
        flash_->setPageTimeSpread(settings_.pageTimeSpread.percent, settings_.pageTimeSpread.seed);
    }

    // The time on the board: during a write, the clock at its start plus the wire time so far.
    std::uint64_t now() const { return writing_ ? writeStartUs_ + wireNs_ / 1000 : clock_.nowUs(); }

    std::uint64_t readyAt() const
    {
        if (settings_.timing == Timing::kFast)
            return 0;
        return now() + std::uint64_t{latencyMs_} * 1000 + kUsbRoundTripUs;
    }

    // A write takes the time its clocks need on the wire, counted from its start: the chip
    // clocks bytes out while the host hands it more, so the simulator's own work on the bytes
    // is no extra time.
    void spendWireTime()
    {
        const std::uint64_t ns = wireNs_ + carryNs_;
        carryNs_ = ns % 1000;
        const std::uint64_t endUs = writeStartUs_ + ns / 1000;
        const std::uint64_t nowUs = clock_.nowUs();
        if (endUs > nowUs)
            clock_.sleepUs(endUs - nowUs);
    }

    std::size_t acceptedBytes(std::size_t count) const
    {
        const auto& limit = settings_.faults.unplugAfterBytes;
        if (!limit)
            return count;
        return *limit > written_ ? static_cast<std::size_t>(std::min<std::uint64_t>(count, *limit - written_)) : 0;
    }

    bool clockDriven() const { return (lowDirections_ & kClockPin) != 0; }
    bool dataDriven() const { return (lowDirections_ & kDataOutPin) != 0; }
    std::uint8_t lowPinLevels() const { return pinLevels(lowLevels_, lowDirections_); }
    // The level that the data line holds between data bytes, as a byte of such bits.
    std::uint8_t idleData() const { return (lowPinLevels() & kDataOutPin) != 0 ? 0xFF : 0x00; }

    // The FPGA shares clock and data with the flash and listens while the flash is deselected.
    bool fpgaListens() const { return settings_.mode == BootMode::kSlaveSerial && programHigh_ && !flash_->selected(); }

    std::uint8_t cbusPins() const
    {
        const auto directions = static_cast<std::uint8_t>(cbus_ >> 4);
        std::uint8_t levels = pinLevels(cbus_ & 0x0F, directions) & 0x0F;
        if ((directions & kDoneLine) == 0 && !fpga_.done())
            levels = static_cast<std::uint8_t>(levels & ~kDoneLine); // DONE is pulled low by the FPGA
        return levels;
    }

    void cbusChanged()
    {
        const bool high = (cbusPins() & kProgramLine) != 0;
        if (high == programHigh_)
            return;
        programHigh_ = high;
        fpga_.setProgram(high);
        if (high && settings_.mode == BootMode::kMasterSpi)
            fpga_.loadFrom(flashFile_.bytes());
    }

    void persistState()
    {
        const bool done = fpga_.done();
        const std::string pins = acbus6();
        if (done == persistedDone_ && pins == persistedAcbus6_)
            return;
        platform::ProfileFile state = folderProfile(stateFile_);
        if (state.writeBool("fpga", "done", done) && state.writeString("pins", "acbus6", pins)) {
            persistedDone_ = done;
            persistedAcbus6_ = pins;
        }
    }

    BoardSettings settings_;
    std::filesystem::path stateFile_;
    platform::Clock& clock_;
    LockFile lock_;
    MappedFile flashFile_;
    std::optional<SpiFlash> flash_;
    Fpga fpga_;
    MpsseEngine engine_;
    RxQueue rx_;

    std::uint8_t mode_ = kModeReset;
    std::uint8_t cbus_ = 0;
    bool programHigh_ = true;
    std::uint8_t lowLevels_ = 0;
    std::uint8_t lowDirections_ = 0;
    std::uint8_t highLevels_ = 0;
    std::uint8_t highDirections_ = 0;
    std::uint8_t latencyMs_ = kDefaultLatencyMs;

    bool writing_ = false;
    std::uint64_t writeStartUs_ = 0;
    std::uint64_t wireNs_ = 0;
    std::uint64_t carryNs_ = 0;

    std::uint64_t written_ = 0;
    std::uint64_t answered_ = 0;
    bool gone_ = false;
    bool persistedDone_;
    std::string persistedAcbus6_;
};

std::unique_ptr<Board> Board::open(const StateFolder& folder, int index, platform::Clock& clock, std::string* why)
{
    std::string reason;
    auto refuse = [&](std::string text) {
        if (why != nullptr)
            *why = std::move(text);
        return nullptr;
    };
    if (!folder.error().empty())
        return refuse(folder.error());
    if (index < 0 || index >= folder.boardCount())
        return refuse("there is no board " + std::to_string(index + 1) + " in " + folder.path().string());
    auto settings = folder.settings(index, &reason);
    if (!settings || !folder.usable(index, &reason))
        return refuse(reason);
    auto lock = LockFile::acquireWithin(folder.lockFile(index), kOpenPatience, &reason);
    if (!lock)
        return refuse(reason);
    if (!sizeFlashFile(folder.flashFile(index), settings->flash->size, &reason))
        return refuse(reason);
    auto flash = MappedFile::open(folder.flashFile(index), settings->flash->size, &reason);
    if (!flash)
        return refuse(reason);
    return std::unique_ptr<Board>(
        new Board(std::make_unique<BoardImpl>(std::move(*settings), folder.stateFile(index), folder.fpgaDone(index),
                                              clock, std::move(*lock), std::move(*flash))));
}

Board::Board(std::unique_ptr<BoardImpl> impl) : impl_(std::move(impl)) {}

Board::~Board() = default;

bool Board::present() const
{
    return impl_->present();
}
const BoardSettings& Board::settings() const
{
    return impl_->settings();
}
bool Board::fpgaDone() const
{
    return impl_->fpgaDone();
}
std::string Board::acbus6() const
{
    return impl_->acbus6();
}
void Board::powerCycle()
{
    impl_->powerCycle();
}
bool Board::reset()
{
    return impl_->reset();
}
bool Board::purge(bool rx, bool tx)
{
    return impl_->purge(rx, tx);
}
bool Board::setLatencyTimer(std::uint8_t ms)
{
    return impl_->setLatencyTimer(ms);
}
bool Board::setBitMode(std::uint8_t mask, std::uint8_t mode)
{
    return impl_->setBitMode(mask, mode);
}
bool Board::readPins(std::uint8_t* pins)
{
    return impl_->readPins(pins);
}
bool Board::write(const std::uint8_t* data, std::size_t count)
{
    return impl_->write(data, count);
}
std::size_t Board::rxAvailable()
{
    return impl_->rxAvailable();
}
std::size_t Board::read(std::uint8_t* data, std::size_t count)
{
    return impl_->read(data, count);
}

} // namespace sim
