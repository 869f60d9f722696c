// The message of the day, as the box shows it and the log keeps it: whatever the server sends, the text shown is
// the reply's beginning, within the bounds of lines and bytes, cut visibly and never inside a UTF-8 character.
//
// Input: the server's reply.

#include "fuzz_support.h"

#include "src-base/core/ZizString.h"
#include "src-vur/core/motd_text.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string reply (reinterpret_cast<const char*> (data), size);
    const std::string shown = motd_text (reply);
    const std::string whole = Ziz::trim (reply);
    const std::string mark = "\n[...]";
    const auto line_count = [] (const std::string& text) { return static_cast<std::size_t> (std::count (text.begin(), text.end(), '\n')) + 1; };

    if (whole.size() <= max_motd_bytes && line_count (whole) <= max_motd_lines)
    {
        vurfuzz::check (shown == whole, "a reply within the bounds is shown whole");
        return 0;
    }
    vurfuzz::check (shown.size() >= mark.size() && shown.compare (shown.size() - mark.size(), mark.size(), mark) == 0,
                    "a cut text ends with the mark");
    const std::string kept = shown.substr (0, shown.size() - mark.size());
    vurfuzz::check (kept.size() <= max_motd_bytes, "at most the bound of bytes is kept");
    vurfuzz::check (line_count (kept) <= max_motd_lines, "at most the bound of lines is kept");
    vurfuzz::check (whole.compare (0, kept.size(), kept) == 0, "the text kept is the reply's beginning");
    vurfuzz::check (kept.size() < whole.size() && (static_cast<unsigned char> (whole[kept.size()]) & 0xC0) != 0x80,
                    "the cut is never inside a character");
    if (vurfuzz::valid_utf8 (reply))
        vurfuzz::check (vurfuzz::valid_utf8 (shown), "a reply in UTF-8 is shown in UTF-8");
    return 0;
}
