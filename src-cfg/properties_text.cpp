#include "src-cfg/properties_text.h"

#include "src-base/juce_text.h"
#include "src-cfg/xml_reader_course.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace
{
std::optional<std::string> course_hazard (const std::string& text, int max_depth)
{
    switch (follow_xml_reader (text, max_depth))
    {
        case ReaderCourse::not_utf8:
            return std::string ("text is not UTF-8, in which the framework would read past its end or never finish");
        case ReaderCourse::document_type:
            return std::string ("document type declaration (<!DOCTYPE>) is refused: the framework would expand its entities "
                                "without bound");
        case ReaderCourse::too_deep:
            return "elements are nested deeper than " + std::to_string (max_properties_nesting) + " levels";
        case ReaderCourse::endless:
            return std::string ("processing instruction (<?...?>) inside an element is followed by text, on which the "
                                "framework's reader would never end");
        case ReaderCourse::past_the_end:
            return std::string ("text ends in \"&#x\", and the framework would read past its end");
        case ReaderCourse::ends:
            break;
    }
    return std::nullopt;
}

// Whether the framework's single-line writer can write the element, looked at without recursion. That writer
// starts an element that follows text at indentation 0 instead of none, and every element below it inherits
// an indentation; an element with one writes a line break, which a single line has none of (a null pointer),
// before a child element that follows no text, after a last child that is an element, and between
// attributes once they run past the line width. Two attributes or more are taken for too wide: their
// written width depends on the escaping.
bool single_line_writable (const juce::XmlElement& top)
{
    std::vector<std::pair<const juce::XmlElement*, bool>> open { { &top, false } }; // element, indented
    while (! open.empty())
    {
        const auto [element, indented] = open.back();
        open.pop_back();
        if (element->isTextElement())
            continue;
        if (indented && element->getNumAttributes() > 1)
            return false;
        bool after_text = false;
        for (const auto* child : element->getChildIterator())
        {
            if (! child->isTextElement())
            {
                if (indented && ! after_text)
                    return false;
                open.emplace_back (child, indented || after_text);
            }
            after_text = child->isTextElement();
        }
        if (indented && element->getFirstChildElement() != nullptr && ! after_text)
            return false;
    }
    return true;
}

const char* const single_line_hazard = "elements include one that follows text and holds further elements or several "
                                       "attributes, which the framework cannot write on one line";

// As juce::PropertiesFile loads a file, once the reader may read it: each named VALUE's first child, when it
// has one, written on one line.
std::optional<std::string> loading_hazard (const std::string& text)
{
    if (auto hazard = course_hazard (text, max_properties_nesting))
        return hazard;
    const auto document = juce::parseXMLIfTagMatches (to_juce (text), "PROPERTIES");
    if (document == nullptr)
        return std::nullopt;
    for (const auto* element : document->getChildWithTagNameIterator ("VALUE"))
        if (const auto* child = element->getFirstChildElement();
            child != nullptr && element->getStringAttribute ("name").isNotEmpty() && ! single_line_writable (*child))
            return std::string (single_line_hazard);
    return std::nullopt;
}
} // namespace

std::optional<std::string> properties_file_hazard (const std::string& xmlText)
{
    // As the store reads the file: its encoding told by a byte order mark.
    return loading_hazard (xml_reader_text_of_file (xmlText));
}

std::optional<std::string> properties_value_hazard (const std::string& valueText)
{
    // The value is saved as the element of a VALUE element of the file's outer element, two levels down.
    if (auto hazard = course_hazard (valueText, max_properties_nesting - 2))
        return hazard;
    if (const auto element = juce::parseXML (to_juce (valueText)); element != nullptr && ! single_line_writable (*element))
        return std::string (single_line_hazard);
    return std::nullopt;
}

std::optional<PropertyList> read_properties_text (const std::string& xmlText)
{
    // The text as it is, whatever a byte order mark at its start says.
    if (loading_hazard (xmlText))
        return std::nullopt;

    // As juce::PropertiesFile::loadAsXml does it, which is private to the framework.
    const auto document = juce::parseXMLIfTagMatches (to_juce (xmlText), "PROPERTIES");
    if (document == nullptr)
        return std::nullopt;

    juce::StringPairArray entries (true);
    for (auto* element : document->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = element->getStringAttribute ("name");
        if (name.isEmpty())
            continue;
        if (const auto* child = element->getFirstChildElement())
            entries.set (name, child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        else
            entries.set (name, element->getStringAttribute ("val"));
    }

    PropertyList result;
    for (int i = 0; i < entries.size(); ++i)
        result.emplace_back (entries.getAllKeys()[i].toStdString(), entries.getAllValues()[i].toStdString());
    return result;
}
