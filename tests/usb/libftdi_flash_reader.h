#pragma once
// A client of the stand-in written against libftdi1's public API alone, as any other libftdi1
// program would be: it opens the board by its product string, sets up the MPSSE engine and
// sends SPI flash commands (clock ADBUS0, data out ADBUS1, data in ADBUS2, chip select ADBUS3,
// active low).
#include <ftdi.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rmq417_tests {

using Bytes = std::vector<std::uint8_t>;

constexpr int kVendor = 0x0403;
constexpr int kProduct = 0x6014;

struct FtdiFree {
    void operator()(ftdi_context* context) const { ftdi_free(context); }
};

class FlashReader {
public:
    FlashReader() : ftdi_(ftdi_new()) {}
    ~FlashReader() { ftdi_usb_close(ftdi_.get()); }
    FlashReader(const FlashReader&) = delete;
    FlashReader& operator=(const FlashReader&) = delete;

    // Opens the board and holds its FPGA in reset (CBUS line 2 low) so that the flash lines are
    // free, then makes the MPSSE engine an SPI master with the flash deselected.
    bool open(const char* description)
    {
        const Bytes setup = {0x85, 0x97, 0x8A, 0x86, 0x01, 0x00, 0x80, 0x08, 0x0B};
        return ftdi_usb_open_desc(ftdi_.get(), kVendor, kProduct, description, nullptr) == 0 &&
               ftdi_tcioflush(ftdi_.get()) == 0 && ftdi_set_latency_timer(ftdi_.get(), 2) == 0 &&
               ftdi_set_bitmode(ftdi_.get(), 0x40, BITMODE_CBUS) == 0 &&
               ftdi_set_bitmode(ftdi_.get(), 0x00, BITMODE_MPSSE) == 0 && send(setup);
    }

    // One flash command: chip select low, the command bytes out, answerCount bytes in.
    Bytes command(const Bytes& out, std::size_t answerCount)
    {
        Bytes stream = {0x80, 0x00, 0x0B, 0x11, lengthLow(out.size()), lengthHigh(out.size())};
        stream.insert(stream.end(), out.begin(), out.end());
        stream.insert(stream.end(), {0x20, lengthLow(answerCount), lengthHigh(answerCount)});
        stream.insert(stream.end(), {0x80, 0x08, 0x0B, 0x87});
        if (!send(stream))
            return {};
        return receive(answerCount);
    }

    ftdi_context* context() const { return ftdi_.get(); }

    bool send(const Bytes& bytes)
    {
        return ftdi_write_data(ftdi_.get(), bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }

private:
    static std::uint8_t lengthLow(std::size_t count) { return static_cast<std::uint8_t>((count - 1) & 0xFFU); }
    static std::uint8_t lengthHigh(std::size_t count) { return static_cast<std::uint8_t>((count - 1) >> 8); }

    // Each read returns once the chip's latency timer has run out; give up after a second's worth.
    Bytes receive(std::size_t count)
    {
        Bytes answer(count);
        std::size_t got = 0;
        for (int attempt = 0; attempt < 500 && got < count; ++attempt) {
            const int n = ftdi_read_data(ftdi_.get(), answer.data() + got, static_cast<int>(count - got));
            if (n < 0)
                return {};
            got += static_cast<std::size_t>(n);
        }
        answer.resize(got);
        return answer;
    }

    std::unique_ptr<ftdi_context, FtdiFree> ftdi_;
};

} // namespace rmq417_tests
