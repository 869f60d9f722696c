#pragma once

// Connection strings and the texts libpq makes from them, fit to be shown: every password replaced by ***.
// Both forms libpq reads are understood: `key=value` pairs (values quoted with '...' and backslash escapes)
// and postgresql:// URIs (the password in the user part and as a `password=` parameter).

#include <string>
#include <vector>

namespace conninfo
{
// The connection string with each password's value replaced by ***. What cannot be read past (a quote left
// open, a key without '=') is replaced by *** to the end: a string libpq would refuse may still hold one.
std::string mask (const std::string& conninfo);

// The passwords the string holds, as written and as libpq decodes them (escapes and %XX undone), empty ones
// left out.
std::vector<std::string> passwords (const std::string& conninfo);

// A text that may quote the connection string (a libpq error): the string's passwords, wherever they appear
// in it, replaced by ***.
std::string mask_text (const std::string& text, const std::string& conninfo);
} // namespace conninfo
