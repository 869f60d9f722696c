/*
 * Turns configuration texts into settings. readBoolSetting lowers the case and matches a fixed
 * word list, readIntSetting reads a leading number as atoi does but clamps it to 32 bits, and
 * readWholeNumberSetting accepts only a text that is wholly a signed number within 32 bits.
 */
#include "src-cfg/core/setting_text.h"

#include "src-base/core/ZizString.h"

#include <cctype>
#include <limits>

namespace Ziz
{
std::optional<bool> readBoolSetting (const std::string& text)
{
    const std::string lower = toLower (text);
    for (const char* yes : { "true", "yes", "t", "y", "1" })
        if (lower == yes)
            return true;
    for (const char* no : { "false", "no", "f", "n", "0" })
        if (lower == no)
            return false;
    return std::nullopt;
}

std::int32_t readIntSetting (const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace (static_cast<unsigned char> (text[i])) != 0)
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    std::int64_t value = 0;
    // One past the largest int32, used as a cap so that value stops growing however many digits
    // follow: "99999999999" stops at 2147483648, which returns as 2147483647 when positive and as
    // -2147483648 when negative.
    constexpr std::int64_t limit = static_cast<std::int64_t> (std::numeric_limits<std::int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            value = limit;
    }

    if (negative)
        return static_cast<std::int32_t> (-value);
    return static_cast<std::int32_t> (value >= limit ? limit - 1 : value);
}

std::optional<std::int32_t> readWholeNumberSetting (const std::string& text)
{
    const std::string t = trim (text);
    std::size_t i = (! t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // More than ten digits is refused before stoll is called, so stoll never overflows; an empty
    // text or a lone sign has no digits and is refused here too.
    if (i == t.size() || t.size() - i > 10)
        return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            return std::nullopt;
    const std::int64_t value = std::stoll (t);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t> (value);
}
} // namespace Ziz
