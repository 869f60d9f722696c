/*
 * Checks the reading of record files: the values line turned into numbers the way std::stod reads
 * them, the exceptions it lets through, an import that takes a line whole into the run and package
 * buckets, the quick token reader matched against std::stod, the order packages are taken in, the
 * choice of one source for each package, the reading of the second line of a written file, and the
 * board text.
 */
#include "src-wnd/core/number_conversions.h"
#include "src-wnd/core/record_format.h"
#include "src-wnd/core/record_import.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace
{
// Returns the what() text of an Error, "other error" for any other exception type and "no error"
// when the line parses, so a wrong type and no throw at all fail differently.
template <typename Error>
std::string error_text_of (const std::string& line)
{
    try
    {
        parse_record_values (line);
    }
    catch (const Error& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "other error";
    }
    return "no error";
}
} // namespace

TEST (RecordImport, ParsesValuesLines)
{
    struct Case
    {
        const char* line;
        std::vector<double> values;
    };
    // As the rows show, zero values and "." tokens are skipped rather than ending the line. A
    // trailing \r, blanks around a number, signs, exponents and leading zeros are all accepted.
    const Case cases[] = {
        { ".", {} },
        { "", {} },
        { "14.2,0.0,15.1,.", { 14.2, 15.1 } },
        { "14.2,09.5,.", { 14.2, 9.5 } },
        { "14.2,09.5,.\r", { 14.2, 9.5 } },
        { "  12 \t-3,1e1,+2.5 ,.", { 12.0, 10.0, 2.5 } },
        { "14.2abc,7", { 14.2, 7.0 } },  // the standard conversion ignores what follows the number
        { "00.5,.,.,13", { 0.5, 13.0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parse_record_values (c.line), c.values) << c.line;
}

TEST (RecordImport, BadTokensRaiseTheStandardConversionErrors)
{
    // The exceptions std::stod throws pass through unchanged, with its own texts.
    EXPECT_EQ (error_text_of<std::invalid_argument> ("14.2,abc,."), "invalid stod argument");
    EXPECT_EQ (error_text_of<std::invalid_argument> ("-"), "invalid stod argument");
    // 1e999 is beyond the range of a double, so it gives out_of_range rather than infinity.
    EXPECT_EQ (error_text_of<std::out_of_range> ("14.2,1e999"), "stod argument out of range");

    // A line is taken whole or not at all: half a file would put one package's boards into another.
    BoardBucket run;
    BoardBucket pkg;
    // The count returned is of values taken in.
    EXPECT_EQ (import_record_values ("14.0,15.0,.", run, pkg), 2u);
    // The values before the bad token, 16 and 17, are not kept either, as the next check shows.
    EXPECT_THROW (import_record_values ("16.0,17.0,x,18.0", run, pkg), std::invalid_argument);
    EXPECT_EQ (run.values, (std::vector<double> { 14.0, 15.0 }));
    EXPECT_EQ (pkg.values, run.values);

    EXPECT_EQ (import_record_values ("13.0,0,.", run, pkg), 1u);
    EXPECT_EQ (run.values, (std::vector<double> { 14.0, 15.0, 13.0 }));
    // The sum adds up over calls: 14 + 15 + 13 = 42. The skipped 0 adds nothing.
    EXPECT_DOUBLE_EQ (run.sum, 42.0);
    EXPECT_EQ (run.histogram[5] + run.histogram[6] + run.histogram[7], 3u);
}

TEST (RecordImport, QuickTokenReadingAgreesWithTheFullConversion)
{
    // Leading zeros, long digit runs, hex, inf and exponents must all give the same double as
    // std::stod, compared bit for bit.
    const char* tokens[] = { "14.2", "09.5", "00.5", "0.05", "-3", ".5", "5.", "123456789012.345678901",
                             "0.1000000000000000055511151231257827", "99999999999999999999999",
                             "1e5", "0x10", "inf", "+4.5" };
    for (const char* token : tokens)
        EXPECT_EQ (convert_stod_token (token), std::stod (token)) << token;

    char buffer[32];
    for (int i = 0; i < 20000; ++i)
    {
        // "%04.1f" gives zero-padded tokens such as "00.0" and "13.7" (i = 1000), which is the
        // shape the writer uses.
        std::snprintf (buffer, sizeof buffer, "%04.1f", i * 0.0137);
        EXPECT_EQ (convert_stod_token (buffer), std::stod (buffer)) << buffer;
    }
}

TEST (RecordImport, PackageOrderEndsWithTheCurrentPackage)
{
    // The packages run from 1 to 999, with the current one moved to the end, so 3 leaves 1, 2, 4.
    // A number outside that range is added after all 999, which makes 1000 entries.
    const auto inside = import_package_order (3);
    ASSERT_EQ (inside.size(), 999u);
    EXPECT_EQ (inside[0], 1);
    EXPECT_EQ (inside[1], 2);
    EXPECT_EQ (inside[2], 4);
    EXPECT_EQ (inside[997], 999);
    EXPECT_EQ (inside.back(), 3);

    for (const int outside : { 0, 1000, -5 })
    {
        const auto order = import_package_order (outside);
        ASSERT_EQ (order.size(), 1000u);
        EXPECT_EQ (order[998], 999);
        EXPECT_EQ (order.back(), outside);
    }
}

TEST (RecordImport, EachPackageIsTakenFromTheOneSourceThatHoldsItsNewestBoards)
{
    using F = RecordFileState;
    using S = ImportSource;
    struct Case
    {
        const char* what;
        // As the cases use them, the fields are: whether text is held waiting to be written, the
        // state of this year's file, whether last year's file belongs to this run, and the state
        // of that file.
        ImportCandidate candidate;
        S source;
    };
    // Held text wins whatever the disk says. Any unknown state that could hide a copy gives
    // unreadable, so a share that is away is never taken for an empty package.
    const Case cases[] = {
        { "no file anywhere", { false, F::absent, false, F::absent }, S::none },
        { "this year's file", { false, F::regular, false, F::absent }, S::this_years_file },
        { "waiting to be written, no copy on disk", { true, F::absent, false, F::absent }, S::held_text },
        { "waiting to be written beats an older copy on disk", { true, F::regular, true, F::regular }, S::held_text },
        { "waiting to be written though the disk cannot be asked", { true, F::unknown, false, F::absent }, S::held_text },
        { "a run open at New Year: last year's file", { false, F::absent, true, F::regular }, S::last_years_file },
        { "this year's copy of the same name is the newer", { false, F::regular, true, F::regular }, S::this_years_file },
        { "listed last year but gone since", { false, F::absent, true, F::absent }, S::none },
        { "last year's file but not of this run", { false, F::absent, false, F::regular }, S::none },
        { "a folder under the name is no record file", { false, F::other, false, F::absent }, S::none },
        { "a share that is away is not an empty package", { false, F::unknown, false, F::absent }, S::unreadable },
        { "an unknown file this year hides no copy from last year", { false, F::unknown, true, F::regular }, S::unreadable },
        { "last year's copy the disk cannot tell about", { false, F::absent, true, F::unknown }, S::unreadable },
    };
    for (const auto& c : cases)
        EXPECT_EQ (import_source (c.candidate), c.source) << c.what;
}

TEST (RecordImport, ReadsTheSecondLineOfWhatTheWriterWrote)
{
    const std::string dir = vurtest::makeTempDir ("import");
    BoardBucket bucket;
    for (const double v : { 14.2, 9.5, 0.5, 24.04 })
        bucket.add (v);
    bucket.recompute_average();

    const std::string path = dir + "/7_012003.mc";
    vurtest::writeFile (path, package_file_text (bucket));
    // The second line holds one decimal, zero-padded to width four, followed by a "." token, so
    // 24.04 comes back as 24.0.
    EXPECT_EQ (read_record_values_line (path), "14.2,09.5,00.5,24.0,.");
    EXPECT_EQ (parse_record_values (read_record_values_line (path)), (std::vector<double> { 14.2, 9.5, 0.5, 24.0 }));

    // A file with only one line gives an empty line, and a last line without a newline is still
    // read.
    vurtest::writeFile (path, "0001,only one line\r\n");
    EXPECT_EQ (read_record_values_line (path), "");
    vurtest::writeFile (path, "first\nsecond");
    EXPECT_EQ (read_record_values_line (path), "second");
    EXPECT_EQ (read_record_values_line (dir + "/missing.mc"), "");

    // Whether the file could be read at all: a file that is there but unreadable is not an empty one.
    std::string line = "left over";
    // The two-argument form returns whether the file could be read. It writes an empty line for a
    // one-line file, and on failure it clears the line and returns false.
    EXPECT_TRUE (read_record_values_line (path, line));
    EXPECT_EQ (line, "second");
    vurtest::writeFile (path, "0001,only one line\r\n");
    EXPECT_TRUE (read_record_values_line (path, line));
    EXPECT_EQ (line, "");
    line = "left over";
    EXPECT_FALSE (read_record_values_line (dir + "/missing.mc", line));
    EXPECT_EQ (line, "");
#ifndef _WIN32
    std::filesystem::create_directory (dir + "/folder.mc");
    EXPECT_FALSE (read_record_values_line (dir + "/folder.mc", line));
#endif
}

TEST (RecordImport, BoardValuesText)
{
    // Each value gets one decimal followed by ", ", including the last one.
    EXPECT_EQ (board_values_text ({ 14.0, 15.0, 13.04 }), "14.0, 15.0, 13.0, ");
    EXPECT_EQ (board_values_text ({}), "");
}
