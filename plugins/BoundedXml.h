#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace talvik::plugins
{

// Parses XML that came from outside (a saved state, a preset file). The framework's parser
// recurses once per element level, so a deeply nested file could exhaust the stack: text
// nesting deeper than maximumDepth, or longer than maximumBytes, is refused before parsing. So is
// text with a document type or entity declaration: the parser expands entities from it
// recursively, without a bound on depth or size, and our files never carry one. So is a
// processing instruction anywhere but at the start, on which the parser never returns, and text
// that is not valid UTF-8.
// Any thread; allocates.
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text);

// Whether the text holds a document type or entity declaration, in any letter case.
bool declaresDocumentType (const juce::String& text);

// Whether the text holds a processing instruction other than one leading declaration.
bool hasInstructionBeyondDeclaration (const juce::String& text);

// The nesting depth of the elements of an XML text, quoted attribute values, comments, CDATA
// and processing instructions skipped; stops counting once it passes the limit. Text that is
// not valid UTF-8 counts as limit + 1.
int xmlNestingDepth (const juce::String& text, int limit);

inline constexpr int maximumXmlDepth = 64;
inline constexpr int maximumXmlBytes = 16 * 1024 * 1024;

} // namespace talvik::plugins
