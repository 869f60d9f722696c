#include "src-plant/conninfo_mask.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace conninfo
{
namespace
{
const char* const hidden = "***";

// A stretch of the string that holds a password: where it is, and its value as libpq reads it.
struct Secret
{
    std::size_t begin = 0;
    // Exclusive: the span is [begin, end) in the original string.
    std::size_t end = 0;
    std::string value;
};

bool is_space (char c)
{
    return std::isspace (static_cast<unsigned char> (c)) != 0;
}

bool starts_with (const std::string& text, const char* prefix)
{
    return text.rfind (prefix, 0) == 0;
}

int hex_digit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX undone; a broken escape is kept as written (libpq refuses the string then, but its text may show it).
std::string percent_decoded (const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit (text[i + 1]) >= 0 && hex_digit (text[i + 2]) >= 0)
        {
            // Two hex digits make one byte, e.g. "%41" gives 4*16+1 = 65.
            out += static_cast<char> (hex_digit (text[i + 1]) * 16 + hex_digit (text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    return out;
}

// key=value pairs as libpq reads them. `unreadable` is where reading stopped on a fault, or npos.
std::vector<Secret> pair_secrets (const std::string& s, std::size_t& unreadable)
{
    std::vector<Secret> found;
    unreadable = std::string::npos;
    std::size_t i = 0;
    const auto skip_spaces = [&] {
        while (i < s.size() && is_space (s[i]))
            ++i;
    };
    while (true)
    {
        skip_spaces();
        if (i >= s.size())
            return found;
        const std::size_t key_begin = i;
        while (i < s.size() && s[i] != '=' && ! is_space (s[i]))
            ++i;
        const std::string key = s.substr (key_begin, i - key_begin);
        skip_spaces();
        if (i >= s.size() || s[i] != '=')
        {
            // A key with no '=' after it, as in "host localhost", stops reading at the key's first
            // character, here 0.
            unreadable = key_begin;
            return found;
        }
        ++i;
        skip_spaces();
        Secret value;
        // For a quoted value the span starts at the opening quote, so masking also hides the
        // quotes and escapes around it.
        value.begin = i;
        if (i < s.size() && s[i] == '\'')
        {
            ++i;
            bool closed = false;
            while (i < s.size() && ! closed)
            {
                // A backslash takes the next character as it is; a lone backslash at the very end
                // is dropped.
                if (s[i] == '\\' && i + 1 < s.size())
                {
                    value.value += s[i + 1];
                    i += 2;
                }
                else if (s[i] == '\\')
                    ++i;
                else if (s[i] == '\'')
                {
                    closed = true;
                    ++i;
                }
                else
                    value.value += s[i++];
            }
            if (! closed)
            {
                // An open quote runs to the end: all of it may be the password.
                if (key == "password" && ! value.value.empty())
                    found.push_back ({ value.begin, s.size(), value.value });
                unreadable = value.begin;
                return found;
            }
        }
        else
        {
            // An unquoted value runs up to the next whitespace, with backslash escapes read as in
            // quoted values.
            while (i < s.size() && ! is_space (s[i]))
            {
                if (s[i] == '\\' && i + 1 < s.size())
                {
                    value.value += s[i + 1];
                    i += 2;
                }
                else if (s[i] == '\\')
                    ++i;
                else
                    value.value += s[i++];
            }
        }
        value.end = i;
        if (key == "password")
            found.push_back (value);
    }
}

// A postgresql:// URI: the password of the user part (user:password@), and every password= parameter, whose
// name libpq reads %-decoded as well.
std::vector<Secret> uri_secrets (const std::string& s, std::size_t scheme_end)
{
    std::vector<Secret> found;
    std::size_t i = scheme_end;
    // libpq takes the user part to end at the first '@' met before any '/'.
    std::size_t at = i;
    // The first '@' met before any '/' ends the user part; with none, the string has no user
    // password.
    while (at < s.size() && s[at] != '@' && s[at] != '/')
        ++at;
    std::size_t rest = scheme_end;
    if (at < s.size() && s[at] == '@')
    {
        const auto colon = s.find (':', i);
        if (colon != std::string::npos && colon < at && colon + 1 < at)
            found.push_back ({ colon + 1, at, percent_decoded (s.substr (colon + 1, at - colon - 1)) });
        rest = at + 1;
    }
    // The search for '?' starts after the user part, so a '?' inside the password is not taken as
    // the start of the query.
    const auto query = s.find ('?', rest);
    if (query == std::string::npos)
        return found;
    i = query + 1;
    // When no '&' is left, amp becomes size and i goes past it, which ends the loop after the last
    // parameter.
    while (i <= s.size())
    {
        auto amp = s.find ('&', i);
        if (amp == std::string::npos)
            amp = s.size();
        const auto eq = s.find ('=', i);
        // The parameter name is decoded before it is compared, so "%70assword" also counts as
        // "password".
        if (eq != std::string::npos && eq < amp && percent_decoded (s.substr (i, eq - i)) == "password" && eq + 1 < amp)
            found.push_back ({ eq + 1, amp, percent_decoded (s.substr (eq + 1, amp - eq - 1)) });
        i = amp + 1;
    }
    return found;
}

std::vector<Secret> secrets (const std::string& s, std::size_t& unreadable)
{
    // The URI reader never sets a fault position, so only key=value strings can have an unread
    // tail.
    unreadable = std::string::npos;
    for (const char* scheme : { "postgresql://", "postgres://" })
        if (starts_with (s, scheme))
            return uri_secrets (s, std::string (scheme).size());
    return pair_secrets (s, unreadable);
}
} // namespace

std::string mask (const std::string& s)
{
    std::size_t unreadable = std::string::npos;
    const auto found = secrets (s, unreadable);
    std::string out;
    std::size_t from = 0;
    for (const auto& secret : found)
    {
        // A span that starts before the copied part ends, or past the string, is skipped.
        if (secret.begin < from || secret.begin > s.size())
            continue;
        out.append (s, from, secret.begin - from);
        out += hidden;
        from = secret.end;
    }
    if (unreadable == std::string::npos)
        return out + s.substr (std::min (from, s.size()));
    // For "password='abc" the span is [9, 13) and reading stopped at 9, before from = 13. Nothing
    // is added, which leaves "password=***".
    if (unreadable >= from)
        out += s.substr (from, unreadable - from) + hidden;
    return out;
}

std::vector<std::string> passwords (const std::string& s)
{
    std::size_t unreadable = std::string::npos;
    std::vector<std::string> out;
    const auto found = secrets (s, unreadable);
    for (const auto& secret : found)
    {
        // The text as written, with its quotes and escapes, is kept alongside the decoded value,
        // since a message may quote either form.
        const auto raw = s.substr (secret.begin, secret.end - secret.begin);
        for (const auto& p : { secret.value, raw })
            if (! p.empty() && p != hidden)
                out.push_back (p);
    }
    // Where libpq stops reading, its message quotes the word it stopped at.
    if (unreadable != std::string::npos && unreadable < s.size() && (found.empty() || found.back().end < s.size()))
    {
        // When no span already reaches the end, the tail is added in full, and its first word is
        // added on its own when it is shorter than the tail.
        const auto rest = s.substr (unreadable);
        std::size_t word = 0;
        while (word < rest.size() && rest[word] != '=' && ! is_space (rest[word]))
            ++word;
        out.push_back (rest);
        if (word > 0 && word < rest.size())
            out.push_back (rest.substr (0, word));
    }
    return out;
}

std::string mask_text (const std::string& text, const std::string& conninfo)
{
    std::string out = text;
    for (const auto& p : passwords (conninfo))
    {
        // The search resumes three characters on, just after the inserted ***, so replaced text is
        // not searched again.
        for (auto at = out.find (p); at != std::string::npos; at = out.find (p, at + 3))
            out.replace (at, p.size(), hidden);
    }
    return out;
}
} // namespace conninfo
