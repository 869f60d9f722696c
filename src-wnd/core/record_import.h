#pragma once

// Reading record files back: which package files of a run are looked at, in which order, and how the
// values line of a package file becomes board values. Only the values line counts; every statistic is
// rebuilt from the values.

#include "src-wnd/core/board_stats.h"

#include <cstddef>
#include <string>
#include <vector>

// Package numbers 1 to 999 without the current one, then the current one last (999 numbers, or 1000 when
// the current number lies outside 1..999). Ending with the current package leaves its values in the package
// bucket.
std::vector<int> import_package_order (int current_pkg);

// What the disk says of a package file's name in one folder.
enum class RecordFileState
{
    absent,
    regular,
    other,      // a folder or a device under the name: not a record file, never read
    unknown     // the disk could not tell (a share that is away, no permission to look)
};

// Where the import takes a package's boards from, or why it takes none.
enum class ImportSource
{
    none,               // no file: the package had no boards
    held_text,          // a file still waiting to be written, read as it is to be
    this_years_file,
    last_years_file,    // a run still open at New Year has its earlier packages in last year's folder
    unreadable          // there, but cannot be read now: left out, never taken as empty
};

struct ImportCandidate
{
    bool held = false;                  // waiting to be written under this year's name
    RecordFileState this_year = RecordFileState::absent;
    bool in_last_years_run = false;     // last year's folder holds the name among the run's files
    RecordFileState last_year = RecordFileState::absent;
};

// A file waiting to be written wins over any copy on disk; this year's file over last year's copy of the
// same name; a file the disk cannot tell about is unreadable, not absent.
ImportSource import_source (const ImportCandidate& candidate);

// The second line of a file without its line end (LF or CR LF); empty when the file has fewer than two
// lines or cannot be opened.
std::string read_record_values_line (const std::string& path);

// The same, false when the file cannot be opened or read (line is then empty): a file that is there but
// unreadable is not an empty one.
bool read_record_values_line (const std::string& path, std::string& line);

// The same line of a file's text.
std::string record_values_line_of (const std::string& text);

// The board values of a values line ("14.2,09.5,."), in order: "," counts as white space, "." tokens are
// skipped, each other token is read as std::stod reads it (see convert_stod), and values of 0 or less are
// dropped. A token that is not a number throws std::invalid_argument ("invalid stod argument"), one out of
// range std::out_of_range ("stod argument out of range").
std::vector<double> parse_record_values (const std::string& line);

// The same values added to both buckets, all of them or, when a token fails, none: a file is taken whole or
// not at all. The averages are not recomputed. Returns the number of values added.
std::size_t import_record_values (const std::string& line, BoardBucket& run, BoardBucket& pkg);

// Every value with one decimal, each followed by ", " ("14.0, 15.0, 13.0, ").
std::string board_values_text (const std::vector<double>& values);
