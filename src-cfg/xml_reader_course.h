#pragma once

// The course the framework's XML reader (juce::XmlDocument, as JUCE 7.0.5 has it) takes through a text,
// followed step for step without building anything, so that a text is known safe before the reader itself is
// given it. On some texts the reader never comes back: it recurses once per element level, and once more per
// level of an unknown entity whose name reads as elements; inside an element it goes back over a processing
// instruction followed by text and reads it again, for ever; it steps over the end of a text ending in "&#x";
// it expands the entities a document type declares one call per reference, without end for one that names
// itself; and in a text that is not UTF-8 its ways of stepping over a character disagree, and it reads past
// the text's end or steps back and forth for ever.

#include <juce_core/juce_core.h>

#include <string>

enum class ReaderCourse
{
    ends,
    not_utf8,        // bytes that are not UTF-8 before the first NUL
    document_type,   // a document type declaration where the reader reads one
    too_deep,        // elements (or entity names read as elements) nested deeper than the bound
    endless,         // a processing instruction followed by text inside an element
    past_the_end     // "&#x" at the end of the text
};

// The course the reader takes through the text (UTF-8 bytes) as juce::parseXML and the store's file loading
// parse it, with elements nested at most max_depth deep (an element that closes itself at once is no level).
// Takes time linear in the text, and a stack of max_depth small frames at most.
ReaderCourse follow_xml_reader (const std::string& text, int max_depth);

// The text the reader reads from a file's bytes: nothing from two bytes or fewer, a UTF-16 file (by its byte
// order mark) as the text it holds, the bytes after a UTF-8 byte order mark, or the bytes as they are.
std::string xml_reader_text_of_file (const std::string& bytes);
