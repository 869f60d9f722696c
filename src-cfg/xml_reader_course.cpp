/*
 * Tells, without building any elements, whether the framework's XML reader comes back from a text.
 * follow_xml_reader first rejects bytes that are not UTF-8, then runs Course over a framework
 * string copy. Course's methods step through the header, the elements, attributes, entities and
 * character data, and record in course the first way the reader would not return. Every step goes
 * through skip, so once course leaves ends, every loop sees stopped() and unwinds. out_of_data
 * marks where the reader would run out of text, and depth counts the open elements against
 * max_depth.
 */
#include "src-cfg/xml_reader_course.h"

#include <cstdint>
#include <cstring>

// Each step below is the framework reader's own (juce_XmlDocument.cpp), taken with the framework's own
// character functions, in the same order; only the building of elements is left out. A change of framework
// version must be followed here; the configuration fuzz targets (fuzz/cfg_check_fuzz.cpp) compare the two.

namespace
{
using juce::CharPointer_ASCII;
using juce::CharPointer_UTF8;
using juce::CharacterFunctions;
using juce::juce_wchar;

// Whether the text is UTF-8 (RFC 3629: shortest forms, no surrogates, nothing past U+10FFFF). In other
// bytes the reader's three ways of stepping over a character disagree: forwards by the length its first byte
// announces, forwards by the continuation bytes that follow, and backwards over the bytes that look like
// continuations; it then reads past the text's end, or steps back and forth over the same bytes for ever.
bool is_utf8 (const char* text, std::size_t size)
{
    // Steps one whole sequence at a time, and an ASCII byte is one byte long.
    for (std::size_t i = 0; i < size;)
    {
        const auto first = static_cast<unsigned char> (text[i]);
        std::size_t length = 1;
        // low and high bound only the second byte of a sequence; every later byte must be a plain
        // continuation byte from 0x80 to 0xBF.
        unsigned low = 0x80, high = 0xBF;
        if (first < 0x80)
        {
            ++i;
            continue;
        }
        // A lead byte of 0xC0 or 0xC1 could only start an overlong form. Those bytes, a bare
        // continuation byte, and anything from 0xF5 up all fall through to the refusal.
        if (first >= 0xC2 && first <= 0xDF)
            length = 2;
        else if (first >= 0xE0 && first <= 0xEF)
        {
            length = 3;
            // 0xE0 needs a second byte of at least 0xA0, which shuts out overlong forms; 0xED
            // stops at 0x9F, which shuts out surrogates, so ED A0 80 (U+D800) is refused.
            low = first == 0xE0 ? 0xA0 : 0x80;
            high = first == 0xED ? 0x9F : 0xBF;
        }
        else if (first >= 0xF0 && first <= 0xF4)
        {
            length = 4;
            // 0xF0 needs at least 0x90, which shuts out overlong forms; 0xF4 stops at 0x8F, so the
            // largest code point accepted is U+10FFFF.
            low = first == 0xF0 ? 0x90 : 0x80;
            high = first == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;
        // A sequence cut off by the end is refused: with 5 bytes, a 0xE2 at index 4 needs 4 + 3 >
        // 5.
        if (i + length > size)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + k]);
            if (next < (k == 1 ? low : 0x80u) || next > (k == 1 ? high : 0xBFu))
                return false;
        }
        i += length;
    }
    return true;
}

bool is_identifier_char (juce_wchar c)
{
    static const std::uint32_t legal[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
    // Codes below 160 are looked up in the table: c >> 5 picks one of its five words and c & 31
    // picks the bit, so c = 100 tests bit 4 of word 3. Higher codes pass only as letters, digits
    // or the four marks listed.
    if (c >= 0 && c < 160)
        return (legal[static_cast<std::uint32_t> (c) >> 5] & (1u << (static_cast<std::uint32_t> (c) & 31))) != 0;
    return CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

CharPointer_UTF8 end_of_token (CharPointer_UTF8 p)
{
    while (is_identifier_char (*p))
        ++p;
    return p;
}

class Course
{
public:
    // input points into a string that the caller keeps alive for the whole run; Course only reads
    // it.
    Course (CharPointer_UTF8 text, int maxDepth) : input (text), max_depth (maxDepth) {}

    // parseDocumentElement, reading the whole document.
    ReaderCourse follow()
    {
        // An empty text ends at once, as the reader returns.
        if (input.isEmpty())
            return course;
        skip_white_space();                                   // parseHeader
        // A header is stepped over up to its "?>"; a header without one ends the course, since the
        // reader gives up but comes back.
        if (input.compareUpTo (CharPointer_ASCII ("<?xml"), 5) == 0)
        {
            const auto header_end = CharacterFunctions::find (input, CharPointer_ASCII ("?>"));
            if (header_end.isEmpty())
                return course;                                // "malformed header"
            input = header_end;
            skip (2);
            skip_white_space();
        }
        // A document type declaration is only looked for here, right after the header and white
        // space.
        if (input.compareUpTo (CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)   // parseDTD
            return ReaderCourse::document_type;
        // Only the course matters, so whether a top element was read is not used.
        read_next_element (true);
        return course;
    }

private:
    bool stopped() const { return course != ReaderCourse::ends; }

    // input += n, where the reader would step from the text's end on, a read past it.
    void skip (int n)
    {
        // Stops stepping once a course is set, so a read past the end is recorded once and every
        // later skip does nothing. At the terminator it records past_the_end instead of advancing.
        for (; n > 0 && ! stopped(); --n)
        {
            if (input.isEmpty())
                course = ReaderCourse::past_the_end;
            else
                ++input;
        }
    }

    juce_wchar read_next_char()
    {
        // getAndAdvance steps over the terminator too; stepping back leaves input on it, so every
        // later read sees 0 again.
        const auto c = input.getAndAdvance();
        if (c == 0)
        {
            out_of_data = true;
            --input;
        }
        return c;
    }

    void skip_white_space()
    {
        for (;;)
        {
            // Comments and processing instructions between elements count as white space; an
            // unclosed one sets out_of_data.
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                out_of_data = true;
                break;
            }
            if (*input == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    skip (4);
                    // indexOf counts from the current position and gives -1 when absent;
                    // skip(close + 3) then lands just after "-->".
                    const int close = input.indexOf (CharPointer_ASCII ("-->"));
                    if (close < 0)
                    {
                        out_of_data = true;
                        break;
                    }
                    skip (close + 3);
                    continue;
                }
                if (input[1] == '?')
                {
                    skip (2);
                    const int close = input.indexOf (CharPointer_ASCII ("?>"));
                    if (close < 0)
                    {
                        out_of_data = true;
                        break;
                    }
                    skip (close + 2);
                    continue;
                }
            }
            break;
        }
    }

    void read_quoted_string()
    {
        // The opening quote, either ' or ", which is also the closing one.
        const auto quote = read_next_char();
        while (! out_of_data && ! stopped())
        {
            const auto c = read_next_char();
            if (c == quote)
                break;
            // Steps back so that the character is read again, either by the inner loop or by
            // read_entity, whose first skip passes over the '&'.
            --input;
            if (c == '&')
            {
                juce::String ignored;
                read_entity (ignored);
            }
            else
            {
                // Returns straight after the closing quote; the outer loop only goes round again
                // after an entity.
                for (;;)
                {
                    const auto character = *input;
                    if (character == quote)
                    {
                        skip (1);
                        return;
                    }
                    if (character == '&')
                        break;
                    if (character == 0)
                    {
                        out_of_data = true;
                        break;
                    }
                    skip (1);
                }
            }
        }
    }

    // What the reader appends for the entity at the input; without a document type an unknown entity reads
    // as its own name.
    void read_entity (juce::String& result)
    {
        skip (1);
        // Entity names are compared ignoring case, so "&AMP;" reads as '&'.
        if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("amp;"), 4) == 0)
        {
            skip (4);
            result += '&';
        }
        else if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("quot;"), 5) == 0)
        {
            skip (5);
            result += '"';
        }
        else if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("apos;"), 5) == 0)
        {
            skip (5);
            result += '\'';
        }
        else if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("lt;"), 3) == 0)
        {
            skip (3);
            result += '<';
        }
        else if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("gt;"), 3) == 0)
        {
            skip (3);
            result += '>';
        }
        else if (*input == '#')
        {
            skip (1);
            if (*input == 'x' || *input == 'X')
            {
                skip (1);
                // In a text ending in "&#x" (or "&#x1F"), the loop stops at the terminator, and
                // the skip after it finds the input empty and sets past_the_end. Otherwise at most
                // 8 digits are stepped over, then one character, whether or not it is ';'.
                int digits = 0;
                while (input[0] != ';' && ! stopped())
                {
                    if (CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++digits > 8)
                        break;
                    skip (1);
                }
                skip (1);
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                // The decimal form returns at the terminator without a skip, so it never steps
                // past the end. It takes at most 12 digits and then steps over one character.
                int digits = 0;
                for (;;)
                {
                    const auto first = input[0];
                    if (first == 0)
                        return;
                    if (first == ';' || ++digits > 12)
                        break;
                    skip (1);
                }
                skip (1);
            }
            else
            {
                // "&#" followed by neither form yields a lone '&', with the input left after the
                // '#'.
                result += '&';
                return;
            }
            // Callers only look at whether the result starts with '<', so the character's value
            // need not be worked out.
            result += '#';   // one character, whatever its code
        }
        else
        {
            // An unknown entity reads as its name up to ';'. For example, "&<a/>;" yields "<a/>",
            // which read_child_elements then reads as an element. Without a ';', the result is '&'
            // and out_of_data is set.
            const auto name_start = input;
            const int semicolon = input.indexOf ((juce_wchar) ';');
            if (semicolon < 0)
            {
                out_of_data = true;
                result += '&';
            }
            else
            {
                skip (semicolon + 1);
                result += juce::String (name_start, static_cast<std::size_t> (semicolon));
            }
        }
    }

    // Whether the reader returns an element (it does once it has read a tag name, whatever follows).
    bool read_next_element (bool children)
    {
        skip_white_space();
        // Without a '<', no element is read and the reader returns nothing.
        if (out_of_data || *input != '<')
            return false;
        skip (1);
        auto token_end = end_of_token (input);
        // White space may come between '<' and the name, as in "< a>"; if there is still no name
        // after it, there is no element.
        if (token_end == input)
        {
            skip_white_space();
            token_end = end_of_token (input);
            if (token_end == input)
                return false;                                 // "tag name missing"
        }
        input = token_end;

        for (;;)
        {
            if (stopped())
                return true;
            skip_white_space();
            const auto c = *input;
            // An element that closes itself opens no level, so it never counts towards depth.
            if (c == '/' && input[1] == '>')
            {
                skip (2);
                break;
            }
            if (c == '>')
            {
                skip (1);
                if (children)
                {
                    // The level past max_depth sets too_deep before any further recursion, so
                    // read_child_elements never runs more than max_depth frames deep. With 64, the
                    // 65th nested open tag stops the course.
                    if (++depth > max_depth)
                    {
                        course = ReaderCourse::too_deep;
                        return true;
                    }
                    read_child_elements();
                    // Undone on every return from the children, early ones included.
                    --depth;
                }
                break;
            }
            if (is_identifier_char (c))
            {
                const auto name_end = end_of_token (input);
                if (name_end != input)
                {
                    input = name_end;
                    skip_white_space();
                    // One character is taken whatever it is; anything other than '=' ends the
                    // element as read.
                    if (read_next_char() == '=')
                    {
                        skip_white_space();
                        // '=' followed by something other than a quote falls through to the break
                        // below.
                        const auto next = *input;
                        if (next == '"' || next == '\'')
                        {
                            read_quoted_string();
                            continue;
                        }
                    }
                    else
                        return true;                          // "expected '=' after attribute"
                }
            }
            break;                                            // "illegal character", or '=' without a quote
        }
        return true;
    }

    void read_child_elements()
    {
        for (;;)
        {
            if (stopped())
                return;
            // Kept so that character data is read again including its leading white space, and so
            // that a round that moved nowhere can be told.
            const auto before = input;
            skip_white_space();
            if (out_of_data)
                return;                                       // "unmatched tags"

            if (*input == '<')
            {
                const auto c1 = input[1];
                if (c1 == '/')
                {
                    // A closing tag's name is not checked; the input moves past its '>', or stays
                    // put when there is none.
                    const int close = input.indexOf ((juce_wchar) '>');
                    if (close >= 0)
                        skip (close + 1);
                    return;
                }
                if (c1 == '!' && CharacterFunctions::compareUpTo (input + 2, CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    // Steps over "<![CDATA[" and then to just past "]]>"; an unclosed section sets
                    // out_of_data.
                    skip (9);
                    for (;;)
                    {
                        const auto c0 = *input;
                        if (c0 == 0)
                        {
                            out_of_data = true;
                            break;
                        }
                        if (c0 == ']' && input[1] == ']' && input[2] == '>')
                        {
                            skip (3);
                            break;
                        }
                        skip (1);
                    }
                }
                else if (! read_next_element (true))
                    return;
                continue;
            }

            // Character data, read again from before the white space.
            input = before;
            for (;;)
            {
                if (stopped())
                    return;
                const auto c = *input;
                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        skip (4);
                        const int close = input.indexOf (CharPointer_ASCII ("-->"));
                        if (close < 0)
                        {
                            out_of_data = true;
                            return;
                        }
                        skip (close + 3);
                        continue;
                    }
                    // Any other '<' ends the run of text. In "<?p?>x", the white-space step passed
                    // the instruction and found 'x', so this round restarts at the '<' and breaks
                    // at once, without moving.
                    break;
                }
                if (c == 0)
                {
                    out_of_data = true;
                    return;
                }
                if (c == '&')
                {
                    juce::String entity;
                    read_entity (entity);
                    // An entity that reads as markup is read as elements, from its own text.
                    if (! stopped() && entity.startsWithChar ('<') && entity[1] != 0)
                    {
                        const auto old_input = input;
                        const bool old_out_of_data = out_of_data;
                        input = entity.getCharPointer();
                        out_of_data = false;
                        while (! stopped() && read_next_element (true))
                        {
                        }
                        input = old_input;
                        out_of_data = old_out_of_data;
                    }
                }
                else
                {
                    for (;; skip (1))
                    {
                        if (stopped())
                            return;
                        auto next = *input;
                        // A carriage return followed by a line feed steps on at once, and a lone
                        // one is taken as a line feed; neither ends the run.
                        if (next == '\r')
                        {
                            next = '\n';
                            if (input[1] == '\n')
                                continue;
                        }
                        if (next == '<' || next == '&')
                            break;
                        if (next == 0)
                        {
                            out_of_data = true;
                            return;
                        }
                    }
                }
            }
            // Nothing read: the next round starts where this one did, and so on for ever.
            if (input == before)
            {
                course = ReaderCourse::endless;
                return;
            }
        }
    }

    CharPointer_UTF8 input;
    const int max_depth;
    // Number of elements open with children, checked against max_depth.
    int depth = 0;
    // Stays set until read_child_elements puts it back after an entity's text.
    bool out_of_data = false;
    // Starts as ends; the first other value is kept, because every step stops once it is set.
    ReaderCourse course = ReaderCourse::ends;
};
} // namespace

ReaderCourse follow_xml_reader (const std::string& text, int max_depth)
{
    // The reader reads up to the first NUL; in UTF-8 it never steps over it. Text that is not UTF-8 is not
    // even given to the framework's string, which would complain of it in a debug build.
    const std::size_t length = std::strlen (text.c_str());
    if (! is_utf8 (text.c_str(), length))
        return ReaderCourse::not_utf8;
    // The copy lives until follow returns, which keeps every pointer Course holds valid.
    const auto copy = juce::String::fromUTF8 (text.c_str(), static_cast<int> (length));
    return Course (copy.getCharPointer(), max_depth).follow();
}

std::string xml_reader_text_of_file (const std::string& bytes)
{
    // Two bytes or fewer give an empty text, which follow ends on at once.
    if (bytes.size() <= 2)
        return {};
    const auto first = static_cast<unsigned char> (bytes[0]);
    const auto second = static_cast<unsigned char> (bytes[1]);
    // A UTF-16 byte order mark in either byte order: the whole data is converted by the
    // framework's createStringFromData and returned as UTF-8.
    if ((first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE))
        return juce::String::createStringFromData (bytes.data(), static_cast<int> (bytes.size())).toStdString();
    // A UTF-8 byte order mark is dropped; any other text is returned as it is.
    return bytes.compare (0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr (3) : bytes;
}
