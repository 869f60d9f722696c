// A whole record file, as the import reads it back: the file's values line is the same whether it is read from
// disk or from the text, a file is imported whole or not at all, and a package file written from the boards
// imported reads back as those boards with one decimal.
//
// Input: the file's bytes.

#include "fuzz_support.h"

#include "src-wnd/core/record_format.h"
#include "src-wnd/core/record_import.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace
{
const std::string& scratch_file()
{
    static const std::string path = [] {
        const char* tmp = std::getenv ("TMPDIR");
        return std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vur_fuzz_record_" + std::to_string (getpid()) + ".mc";
    }();
    return path;
}

struct RemoveScratch
{
    ~RemoveScratch() { std::remove (scratch_file().c_str()); }
} remove_scratch_at_exit;

BoardBucket earlier_boards()
{
    BoardBucket b;
    for (const double v : { 12.5, 14.0, 19.9 })
        b.add (v);
    return b;
}

bool same_bucket (const BoardBucket& a, const BoardBucket& b)
{
    return a.values == b.values && a.sum == b.sum && a.histogram == b.histogram;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const std::string line = record_values_line_of (text);

    std::ofstream (scratch_file(), std::ios::binary | std::ios::trunc).write (text.data(), static_cast<std::streamsize> (text.size()));
    std::string from_disk;
    vurfuzz::check (read_record_values_line (scratch_file(), from_disk), "a file that is there reads");
    vurfuzz::check (from_disk == line, "the values line read from disk is the one read from the text", from_disk + "\n" + line);

    BoardBucket run = earlier_boards();
    BoardBucket pkg = earlier_boards();
    std::size_t added = 0;
    try
    {
        added = import_record_values (line, run, pkg);
    }
    catch (const std::exception&)
    {
        vurfuzz::check (same_bucket (run, earlier_boards()) && same_bucket (pkg, earlier_boards()),
                        "a file that does not read adds no board");
        return 0;
    }
    vurfuzz::check (run.size() == 3 + added && pkg.size() == 3 + added, "every value read is added to both buckets");

    // The package file written from those boards gives them back, each as its one-decimal text reads.
    BoardBucket written;
    written.values.assign (pkg.values.begin() + 3, pkg.values.end());
    std::vector<double> expected;
    for (const double v : written.values)
    {
        std::string tenths;
        append_one_decimal (tenths, v);
        if (const double back = std::stod (tenths); back > 0.0)
            expected.push_back (back);
    }
    const std::vector<double> read_back = parse_record_values (record_values_line_of (package_file_text (written)));
    vurfuzz::check (read_back == expected, "a package file reads back as the boards written, with one decimal");
    return 0;
}
