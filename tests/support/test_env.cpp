/*
 * Gives each test process its own sandbox folder and keeps the environment and file access the
 * same across platforms. setUpSandbox makes the folder, or adopts one a parent process exported,
 * and points TMPDIR/TMP/TEMP, HOME and VUR_CONFIG_DIR into it. It must run before makeTempDir and
 * sandboxDir, which read the shared sandbox string. tearDownSandbox removes the folder only when
 * this process made it. The scoped classes save a variable's old value, set a new one and put the
 * old one back in their destructors.
 */
#include "test_env.h"

#include "src-base/platform/os_conventions.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vurtest
{
namespace
{
// Empty until setUpSandbox runs.
std::string sandbox;

std::string randomSuffix()
{
    std::random_device rd;
    // The second draw is masked to 16 bits: draws 3 and 0x12345 give "3" followed by "9029", that
    // is "39029".
    return std::to_string (rd()) + std::to_string (rd() & 0xffff);
}
} // namespace

const std::string& sandboxDir() { return sandbox; }

void setEnv (const char* name, const std::string& value)
{
#ifdef _WIN32
    // The values are UTF-8, as the program's own texts; the narrow call would read them in the code page.
    const std::wstring wideName = fs::u8path (name).wstring();
    _wputenv_s (wideName.c_str(), fs::u8path (value).wstring().c_str());
#else
    setenv (name, value.c_str(), 1);
#endif
}

void unsetEnv (const char* name)
{
#ifdef _WIN32
    // On Windows, putting an empty value removes the variable.
    _putenv_s (name, "");
#else
    unsetenv (name);
#endif
}

ScopedEnv::ScopedEnv (const char* variableName, const std::optional<std::string>& value) : name (variableName)
{
    // Copied before set runs, because changing the environment can invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv (name))
        saved = old;
    set (value);
}

// With no value saved, the variable is removed, as it was before.
ScopedEnv::~ScopedEnv() { set (saved); }

void ScopedEnv::set (const std::optional<std::string>& value)
{
    if (value)
        setEnv (name, *value);
    else
        unsetEnv (name);
}

ScopedTimeZone::ScopedTimeZone (const std::optional<std::string>& tz)
{
    if (const char* old = std::getenv ("TZ"))
        saved = old;
    set_time_zone (tz);
}

ScopedTimeZone::~ScopedTimeZone() { set_time_zone (saved); }

void ScopedTimeZone::set_time_zone (const std::optional<std::string>& tz)
{
    if (tz)
        setEnv ("TZ", *tz);
    else
        unsetEnv ("TZ");
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

std::string ScopedTimeZone::local_time_of (long long utc_seconds)
{
    const std::tm local = Ziz::sys::localTime (static_cast<std::time_t> (utc_seconds));
    char text[16];
    // 9 hours and 5 minutes give "09:05".
    std::snprintf (text, sizeof (text), "%02d:%02d", local.tm_hour, local.tm_min);
    return text;
}

std::string setTempDir (const std::string& path)
{
    const char* old = std::getenv ("TMPDIR");
    // An unset TMPDIR comes back as "", the same as an empty one.
    std::string previous = old != nullptr ? old : "";
    for (const char* name : { "TMPDIR", "TMP", "TEMP" })
        setEnv (name, path);
    return previous;
}

std::string makeTempDir (const std::string& stem)
{
    for (;;)
    {
        fs::path dir = fs::path (sandbox) / "work" / (stem + "-" + randomSuffix());
        // Returns false when the folder already exists, so a name clash loops with a new suffix.
        // Other failures throw.
        if (fs::create_directories (dir))
            return dir.string();
    }
}

std::string readTextFile (const std::string& path)
{
    std::string text = readFile (path);
#ifdef _WIN32
    std::string out;
    out.reserve (text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (! (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    text.swap (out);
#endif
    return text;
}

void writeFile (const std::string& path, const std::string& content)
{
    std::ofstream out (fs::u8path (path), std::ios::binary | std::ios::trunc);
    if (! out)
        throw std::runtime_error ("cannot write " + path);
    out << content;
}

std::string readFile (const std::string& path)
{
    std::ifstream in (fs::u8path (path), std::ios::binary);
    // A file that cannot be opened reads as an empty string, not an error.
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

namespace
{
// False in a child that adopted its parent's sandbox, so only the process that made it removes it.
bool ownsSandbox = true;
} // namespace

void setUpSandbox()
{
    // A death-test child started afresh works in its parent's sandbox.
    if (const char* inherited = std::getenv ("VUR_TEST_SANDBOX"); inherited != nullptr && fs::is_directory (inherited))
    {
        sandbox = inherited;
        ownsSandbox = false;
        return;
    }

    const char* base = std::getenv ("VUR_TEST_ROOT");
    fs::path root = base != nullptr ? fs::path (base) : fs::temp_directory_path();
    fs::path dir;
    do
        dir = root / ("vur-test-" + randomSuffix());
    while (! fs::create_directories (dir));

    sandbox = dir.string();
    fs::create_directories (dir / "tmp");
    fs::create_directories (dir / "home");
    fs::create_directories (dir / "cfg");
    fs::create_directories (dir / "work");
    setTempDir ((dir / "tmp").string());
    setEnv ("HOME", (dir / "home").string());
    setEnv ("VUR_CONFIG_DIR", (dir / "cfg").string());
    // Exported so that a child started afresh finds and adopts this folder.
    setEnv ("VUR_TEST_SANDBOX", sandbox);
}

void tearDownSandbox()
{
    if (ownsSandbox && std::getenv ("VUR_KEEP_TEST_FILES") == nullptr && ! sandbox.empty())
    {
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ec;
        fs::remove_all (sandbox, ec);
    }
}
} // namespace vurtest

namespace vurtest
{
std::size_t count_of (const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    if (part.empty())
        return n;
    // Each search resumes after the previous match, so "aa" counts twice in "aaaa", not three
    // times.
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + part.size()))
        ++n;
    return n;
}
} // namespace vurtest
