#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vurtest
{
// The per-process sandbox the test main made: TMPDIR, HOME and VUR_CONFIG_DIR all point inside it.
const std::string& sandboxDir();

// A fresh, empty folder inside the sandbox, for one test.
std::string makeTempDir (const std::string& stem);

void writeFile (const std::string& path, const std::string& content);
std::string readFile (const std::string& path);
// A file that a text-mode stream wrote, as the program wrote it: Windows' CR LF line ends read back as LF.
std::string readTextFile (const std::string& path);

// How many times part occurs in text, occurrences not overlapping: the log lines a test waits for or counts.
std::size_t count_of (const std::string& text, const std::string& part);

// Environment variables, the same way on every platform (MinGW has no setenv).
void setEnv (const char* name, const std::string& value);
void unsetEnv (const char* name);

// Sets an environment variable (or, given nothing, removes it) for the life of the object, and puts back
// what was there before, so that no test leaves the next one a changed environment.
class ScopedEnv
{
public:
    ScopedEnv (const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv (const ScopedEnv&) = delete;
    ScopedEnv& operator= (const ScopedEnv&) = delete;

    void set (const std::optional<std::string>& value);

private:
    const char* name;
    std::optional<std::string> saved;
};

// Sets the time zone (TZ, in the C library's own form, e.g. "CET-1CEST,M3.5.0,M10.5.0/3") for the life of the
// object and makes the C library read it at once; puts back the zone before. localtime_r and its kin are not
// bound to read TZ again by themselves. Windows' C runtime reads only the zone's offset from TZ and keeps
// rules of its own for summer time: a test that needs the zone's rules checks that they took (local_time_of).
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone (const std::optional<std::string>& tz);
    ~ScopedTimeZone();
    ScopedTimeZone (const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator= (const ScopedTimeZone&) = delete;

    // The local time of utc_seconds in the zone set, as "HH:MM".
    static std::string local_time_of (long long utc_seconds);

private:
    static void set_time_zone (const std::optional<std::string>& tz);
    std::optional<std::string> saved;
};

// Points the temporary folder at path for this process and the children it starts: TMPDIR on POSIX,
// TMP and TEMP on Windows. Returns the folder it replaced.
std::string setTempDir (const std::string& path);

// Moves TMPDIR, HOME and VUR_CONFIG_DIR into a new folder; called first by every test main.
void setUpSandbox();
void tearDownSandbox();
}
