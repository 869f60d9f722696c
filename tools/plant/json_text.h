#pragma once

// JSON as the plant view answers it: a writer that quotes every text (names come from workstations) and writes
// numbers that JSON can read (a value JSON has no word for is null).

#include <cmath>
#include <cstdio>
#include <string>

class JsonText
{
public:
    JsonText& begin_object() { return open ('{'); }
    JsonText& end_object() { return close ('}'); }
    JsonText& begin_array() { return open ('['); }
    JsonText& end_array() { return close (']'); }

    JsonText& key (const std::string& name)
    {
        separate();
        quote (name);
        out += ':';
        after_key = true;
        return *this;
    }

    JsonText& text (const std::string& value)
    {
        separate();
        quote (value);
        return *this;
    }

    JsonText& number (double value, int decimals = 6)
    {
        separate();
        if (! std::isfinite (value))
            out += "null";
        else
        {
            char buffer[64];
            std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, value);
            out += buffer;
        }
        return *this;
    }

    JsonText& integer (long long value)
    {
        separate();
        out += std::to_string (value);
        return *this;
    }

    JsonText& boolean (bool value)
    {
        separate();
        out += value ? "true" : "false";
        return *this;
    }

    JsonText& null()
    {
        separate();
        out += "null";
        return *this;
    }

    const std::string& str() const { return out; }

private:
    JsonText& open (char c)
    {
        separate();
        out += c;
        first = true;
        return *this;
    }

    JsonText& close (char c)
    {
        out += c;
        first = false;
        return *this;
    }

    void separate()
    {
        if (after_key)
            after_key = false;
        else if (! first && ! out.empty())
            out += ',';
        first = false;
    }

    void quote (const std::string& s)
    {
        out += '"';
        for (const unsigned char c : s)
        {
            // '<' and '>' escaped too: an answer read as HTML by mistake still carries no markup.
            if (c == '"' || c == '\\')
                (out += '\\') += static_cast<char> (c);
            else if (c < 0x20 || c == '<' || c == '>' || c == '&')
            {
                char e[8];
                std::snprintf (e, sizeof (e), "\\u%04x", c);
                out += e;
            }
            else
                out += static_cast<char> (c);
        }
        out += '"';
    }

    std::string out;
    bool first = true;
    bool after_key = false;
};
