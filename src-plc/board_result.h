#pragma once

// What the PLC gets for one board: three holding registers from the device's first result register.
//
//   +0  the board counter, one up per board counted, wrapping at 65536: a change tells the PLC a new board
//   +1  the board's value times 10, rounded, clamped to 0..65535
//   +2  flags: 1 = above the wet limit, 2 = below the dry limit

#include <cstdint>

namespace board_flags
{
constexpr std::uint16_t wet = 1;
constexpr std::uint16_t dry = 2;
}

struct BoardRegisters
{
    std::uint16_t counter = 0;
    std::uint16_t value = 0;
    std::uint16_t flags = 0;

    bool operator== (const BoardRegisters& o) const { return counter == o.counter && value == o.value && flags == o.flags; }
};

// The registers of the board numbered `count` (from 0 up, any size). A limit that is NaN is not set; a value
// that is NaN is written as 0 with no flag.
BoardRegisters encode_board (std::uint64_t count, double value, double wet_limit, double dry_limit);
