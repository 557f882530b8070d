/*
 * Maps litehtml elements, by address, to their script objects and holds the elements that have no
 * parent to own them. An entry owns one reference to the object but only watches the element, so
 * lookups also check that the element still lives. The table must belong to a shared_ptr before
 * registerElement runs, because each cell stores weak_from_this, and the context must outlive the
 * table.
 */
#include "htmlview/ScriptDocument.h"

#include "htmlview/ScriptBinding.h"

#include <algorithm>

namespace juce_litehtml
{
ScriptDocument::ScriptDocument (JSContext* ctx) : context (ctx)
{
    documentObject = ScriptBinding::newDocumentObject (context, this);
}

ScriptDocument::~ScriptDocument()
{
    JS_FreeValue (context, documentObject);

    // Freeing a value can run its finalizer at once; with the map moved out first, no finalizer
    // can meet it half freed.
    auto entries = std::move (objects);
    for (auto& [element, entry] : entries)
        JS_FreeValue (context, entry.object);

    keepAliveList.clear();
}

void ScriptDocument::registerElement (const litehtml::element::ptr& element)
{
    if (element == nullptr)
        return;

    if (const auto it = objects.find (element.get()); it != objects.end())
    {
        if (! it->second.element.expired())
            return;
        // An element that went away left its address to this one.
        JS_FreeValue (context, it->second.object);
        objects.erase (it);
    }

    objects.emplace (element.get(), Entry { element, ScriptBinding::newElementObject (context, element, weak_from_this()) });
}

bool ScriptDocument::hasObject (const litehtml::element* element) const
{
    const auto it = objects.find (element);
    return it != objects.end() && ! it->second.element.expired();
}

JSValue ScriptDocument::objectFor (const litehtml::element* element) const
{
    if (! hasObject (element))
        return JS_NULL;
    return JS_DupValue (context, objects.at (element).object);
}

void ScriptDocument::keepAlive (const litehtml::element::ptr& element)
{
    keepAliveList.push_back (element);
}

void ScriptDocument::releaseScriptElement (const litehtml::element* element)
{
    // Drops every entry of this element, since keepAlive adds one on each call without looking for
    // duplicates.
    keepAliveList.erase (std::remove_if (keepAliveList.begin(), keepAliveList.end(), [element] (const auto& e)
                                         { return e.get() == element; }),
                         keepAliveList.end());
}
} // namespace juce_litehtml
