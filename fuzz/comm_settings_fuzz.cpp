// The serial settings string of a device (the Windows mode syntax): whatever the text, the parser ends and
// gives either nothing or settings within their ranges, and those settings, written back in the keyword form,
// read as themselves.
//
// Input: the settings string.

#include "fuzz_support.h"

#include "src-base/core/comm_settings.h"

namespace
{
const char* const switches[] = { "off", "on", "hs", "tg" };

// The keyword form that names every field the mode syntax can set.
std::string keyword_text (const Ziz::CommSettings& s)
{
    static const char parities[] = "noems";
    static const char* const stops[] = { "1", "1.5", "2" };
    return "baud=" + std::to_string (s.baudRate) + " parity=" + parities[s.parity] + " data=" + std::to_string (s.byteSize)
           + " stop=" + stops[s.stopBits] + " to=" + switches[s.infiniteTimeout ? 1 : 0] + " xon=" + switches[s.outX ? 1 : 0]
           + " odsr=" + switches[s.outxDsrFlow ? 1 : 0] + " octs=" + switches[s.outxCtsFlow ? 1 : 0]
           + " dtr=" + switches[s.dtrControl] + " rts=" + switches[s.rtsControl] + " idsr=" + switches[s.dsrSensitivity ? 1 : 0];
}

bool same (const Ziz::CommSettings& a, const Ziz::CommSettings& b)
{
    return a.baudRate == b.baudRate && a.binary == b.binary && a.parityCheck == b.parityCheck && a.outxCtsFlow == b.outxCtsFlow
           && a.outxDsrFlow == b.outxDsrFlow && a.dtrControl == b.dtrControl && a.dsrSensitivity == b.dsrSensitivity
           && a.txContinueOnXoff == b.txContinueOnXoff && a.outX == b.outX && a.inX == b.inX && a.errorChar == b.errorChar
           && a.null == b.null && a.rtsControl == b.rtsControl && a.abortOnError == b.abortOnError && a.xonLim == b.xonLim
           && a.xoffLim == b.xoffLim && a.byteSize == b.byteSize && a.parity == b.parity && a.stopBits == b.stopBits
           && a.infiniteTimeout == b.infiniteTimeout;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string mode (reinterpret_cast<const char*> (data), size);
    const auto settings = Ziz::parseModeString (mode);
    if (! settings)
        return 0;

    const Ziz::CommSettings& s = *settings;
    const std::string description = Ziz::describeCommSettings ("COM1", s);
    vurfuzz::check (s.parity >= 0 && s.parity <= 4 && s.stopBits >= 0 && s.stopBits <= 2 && s.byteSize >= 5 && s.byteSize <= 8
                        && s.dtrControl >= 0 && s.dtrControl <= 2 && s.rtsControl >= 0 && s.rtsControl <= 3,
                    "settings read from a string are within their ranges", description);
    vurfuzz::check (s.inX == s.outX, "the mode syntax sets both XON/XOFF directions together", description);

    const std::string written = keyword_text (s);
    const auto again = Ziz::parseModeString (written);
    vurfuzz::check (again.has_value() && same (*again, s), "settings written in the keyword form read as themselves",
                    mode + "\n" + written + "\n" + description);
    return 0;
}
