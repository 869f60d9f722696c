#pragma once

// What the two configuration targets share: the framework's loader and writer as its properties file uses
// them (both are private to the framework: these do what they do), and the depth of what its reader read.

#include "src-base/juce_text.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vurfuzz
{
// The deepest nesting of elements in the tree (the outer element is level 1; text is no level), counted
// without recursion.
inline int element_depth (const juce::XmlElement& root)
{
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> open { { &root, 1 } };
    while (! open.empty())
    {
        const auto [element, depth] = open.back();
        open.pop_back();
        deepest = std::max (deepest, depth);
        for (const auto* child : element->getChildIterator())
            if (! child->isTextElement())
                open.emplace_back (child, depth + 1);
    }
    return deepest;
}

// The values of a document as the framework's properties file loads them: a named VALUE's first child, when
// it has one, written on one line; otherwise its "val" attribute.
inline std::vector<std::string> framework_load (juce::XmlDocument& document)
{
    std::vector<std::string> values;
    if (const auto properties = document.getDocumentElementIfTagMatches ("PROPERTIES"))
        for (const auto* element : properties->getChildWithTagNameIterator ("VALUE"))
        {
            if (element->getStringAttribute ("name").isEmpty())
                continue;
            if (const auto* child = element->getFirstChildElement())
                values.push_back (child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());
            else
                values.push_back (element->getStringAttribute ("val").toStdString());
        }
    return values;
}

inline std::vector<std::string> framework_load (const std::string& text)
{
    juce::XmlDocument document (to_juce (text));
    return framework_load (document);
}

// The file the framework's properties file saves for one value: the value as an element where it reads as
// XML, as an attribute otherwise.
inline std::string framework_save (const std::string& value)
{
    juce::XmlElement properties ("PROPERTIES");
    auto* entry = properties.createNewChildElement ("VALUE");
    entry->setAttribute ("name", "key");
    if (auto element = juce::parseXML (to_juce (value)))
        entry->addChildElement (element.release());
    else
        entry->setAttribute ("val", to_juce (value));
    return properties.toString().toStdString();
}
} // namespace vurfuzz
