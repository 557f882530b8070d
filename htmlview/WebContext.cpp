/*
 * Loads the default style sheet into each new context and hands every element reported to it to
 * the current script table, if one is set.
 */
#include "htmlview/WebContext.h"

#include "htmlview/DefaultStyleSheet.h"
#include "htmlview/ScriptDocument.h"

namespace juce_litehtml
{
WebContext::WebContext()
{
    load_master_stylesheet (defaultStyleSheet());
}

WebContext::~WebContext() = default;

void WebContext::elementMade (const litehtml::element::ptr& element)
{
    if (scriptDocument != nullptr)
        scriptDocument->registerElement (element);
}
} // namespace juce_litehtml
