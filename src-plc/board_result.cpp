/*
 * Packs one board into the three registers the header lays out.
 */
#include "src-plc/board_result.h"

#include <cmath>

BoardRegisters encode_board (std::uint64_t count, double value, double wet_limit, double dry_limit)
{
    BoardRegisters r;
    r.counter = static_cast<std::uint16_t> (count & 0xFFFFu);
    if (std::isnan (value))
        return r;
    // Example: 12.34 becomes 123.4, rounded to 123.
    const double tenths = std::round (value * 10.0);
    r.value = tenths <= 0.0 ? 0 : tenths >= 65535.0 ? 65535 : static_cast<std::uint16_t> (tenths);
    // A NaN limit makes the comparison false, so it sets no flag.
    if (value > wet_limit)
        r.flags |= board_flags::wet;
    if (value < dry_limit)
        r.flags |= board_flags::dry;
    return r;
}
