#pragma once

#include <juce_core/juce_core.h>
#include <quickjs.h>

namespace juce_litehtml
{
/** The script runtime and context of one page, with the "Document", "Element" and "HTMLElement"
    classes registered. Nothing is ever evaluated in it: it only carries the document and element
    objects of the page's side table. */
class ScriptRuntime
{
public:
    ScriptRuntime();
    ~ScriptRuntime();

    JSContext* getContext() const { return context; }
    JSRuntime* getRuntime() const { return runtime; }

    /** Process-wide class identifiers, allocated by the first runtime. */
    static JSClassID documentClassId();
    static JSClassID elementClassId();
    static JSClassID htmlElementClassId();

private:
    JSRuntime* runtime = nullptr;
    JSContext* context = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScriptRuntime)
};
} // namespace juce_litehtml
