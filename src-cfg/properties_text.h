#pragma once

// The text of a configuration file, read as the framework's properties file reads it. Shared by the
// monitor's store and the OPC console stand-in, which reads the monitor's file.

#include <optional>
#include <string>
#include <utility>
#include <vector>

using PropertyList = std::vector<std::pair<std::string, std::string>>;

// The entries of the text as juce::PropertiesFile loads them: the outer element <PROPERTIES>, one <VALUE>
// element per entry with its name and its "val" attribute (or, for a value held as XML, its first child
// element on one line); VALUE elements without a name are skipped, keys are found ignoring case, the first
// spelling of a key is kept and a later value replaces an earlier one. In the order the keys first appear.
// Nothing when the text holds no such document, or one that the framework must not be given (see
// properties_file_hazard; the text is taken as UTF-8, whatever a byte order mark says).
std::optional<PropertyList> read_properties_text (const std::string& xmlText);

// The deepest element nesting the reader accepts; a configuration file has three levels at most.
inline constexpr int max_properties_nesting = 64;

// Why the framework must not be given this configuration file, which it would end the program on or never
// finish reading: nothing when it may. The reason reads after "its":
//  - any of the texts its XML reader does not come back from (see xml_reader_course.h): not UTF-8, a document
//    type declaration, elements nested deeper than max_properties_nesting, a processing instruction followed
//    by text inside an element, "&#x" at the end; found before the reader sees the text, in time linear in the
//    text and a bounded stack;
//  - a value held as an element that the framework's single-line writer cannot write, which it does with
//    every such value as it loads the file: an element that follows text starts a level of indentation in
//    that writer, and at a level it writes line breaks that a single line has none of (a null pointer).
// The file is looked at as the store reads it, its encoding told by a byte order mark.
std::optional<std::string> properties_file_hazard (const std::string& xmlText);

// The same for a value, which the framework's writer parses as XML at every save and writes as an element where
// it reads as one, two levels down in the file, for the next start to load on one line.
std::optional<std::string> properties_value_hazard (const std::string& valueText);
