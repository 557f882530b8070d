#pragma once

#include "IdentifierCache.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kestro
{

/**
    Reads an XML text into the tree juce::ValueTree::fromXml makes of what juce::parseXML
    makes of it, without building the XmlElement in between.

    JUCE's parser makes every attribute name an identifier in the process-wide pool (see
    IdentifierCache); here names come from the reader's own cache. The steps are JUCE's
    own, one for one: where the parser stops, where it ends only the current element and
    carries on in its parent, which of its errors drop the document. Text, CDATA and
    comments, which a value tree does not keep, are stepped over as the parser steps
    over them.

    Run only on text BoundedXml has checked (no DTD, bounded depth and work).
*/
class XmlTreeReader
{
public:
    XmlTreeReader (const juce::String& text, IdentifierCache& names);

    /** The document's tree, or an invalid tree where parseXML gives no element. */
    juce::ValueTree read();

    /** True after read() met what a value tree of ours can't hold as fromXml holds it
        (an attribute given twice on one element, a "base64:" name with nothing after it):
        JUCE's own parser must read the text instead. */
    bool needsJucesParser() const noexcept { return unsupported; }

    /** JUCE's test for a character of a tag or attribute name. */
    static bool isIdentifierChar (juce::juce_wchar c) noexcept;

private:
    using CharPointer = juce::String::CharPointerType;

    juce::ValueTree readNextElement();
    void readChildElements (juce::ValueTree& parent);
    void readAttribute (juce::ValueTree& element, CharPointer nameStart, CharPointer nameEnd);
    void readQuotedString (juce::String& result);
    void readEntity (juce::String& result);
    void skipNextWhiteSpace();
    juce::juce_wchar readNextChar() noexcept;
    CharPointer findEndOfToken (CharPointer p) const noexcept;
    void setLastError (bool carryOn) noexcept { errorOccurred = ! carryOn; }

    const juce::String& text;
    IdentifierCache& names;
    CharPointer input;
    bool outOfData = false;
    bool errorOccurred = false;
    bool unsupported = false;

    JUCE_DECLARE_NON_COPYABLE (XmlTreeReader)
};

} // namespace kestro
