// The OPC output file the console writes (a sequence number, then "[group]register=value" lines), as the
// channel reads it at every poll: whatever the file holds, the reading ends, and what it says is coherent: a
// complete reading has no failure, a malformed one names the line that failed, and only positive numbers are
// ever reported.
//
// Input: one byte, the last sequence number taken; then the file's text.

#include "fuzz_support.h"

#include "src-wnd/core/kiln_sources.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vurfuzz::Bytes bytes (data, size);
    const std::uint64_t last_sequence = bytes.byte();
    const std::vector<std::string> lines = vurfuzz::lines_of (bytes.rest());

    // The registers as the channel holds them, "=" included (the shipped ones).
    const OpcOutputReading reading = read_opc_output (lines, last_sequence, "N75:3=", "N75:4=", "N75:5=");
    using Status = OpcOutputReading::Status;
    switch (reading.status)
    {
        case Status::missing:
            vurfuzz::fail ("a file of at least one line is never missing");
        case Status::unchanged:
            vurfuzz::check (reading.sequence_read && reading.sequence == last_sequence && reading.numbers.empty() && ! reading.failure,
                            "an unchanged file reports nothing");
            break;
        case Status::complete:
            vurfuzz::check (reading.sequence_read && reading.sequence != last_sequence && ! reading.failure,
                            "a complete reading has a new sequence number and no failure");
            break;
        case Status::malformed:
            vurfuzz::check (reading.failure && reading.failure->line >= 1 && reading.failure->line <= lines.size()
                                && reading.failure->line_text == lines[reading.failure->line - 1] && reading.failure->error
                                && ! reading.failure->text.empty(),
                            "a malformed reading names the line that failed and why");
            vurfuzz::check (reading.sequence_read == (reading.failure->line > 1), "only a failure after line 1 has a sequence number");
            break;
    }
    for (const auto& number : { reading.numbers.kiln, reading.numbers.run, reading.numbers.pkg })
        vurfuzz::check (! number || *number > 0, "only positive numbers are reported");

    // The malformed state is reported once: its key is the same for the same file.
    const OpcOutputReading again = read_opc_output (lines, last_sequence, "N75:3=", "N75:4=", "N75:5=");
    vurfuzz::check (again.report_key() == reading.report_key(), "the same file gives the same report key");
    return 0;
}
