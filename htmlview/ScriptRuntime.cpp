/*
 * Sets up a script runtime and a context with the document and element classes registered, and
 * takes them down in reverse order.
 */
#include "htmlview/ScriptRuntime.h"

#include "htmlview/ScriptBinding.h"

namespace juce_litehtml
{
namespace
{
    JSClassID documentId = 0, elementId = 0, htmlElementId = 0;
}

JSClassID ScriptRuntime::documentClassId() { return documentId; }
JSClassID ScriptRuntime::elementClassId() { return elementId; }
JSClassID ScriptRuntime::htmlElementClassId() { return htmlElementId; }

ScriptRuntime::ScriptRuntime()
{
    // JS_NewClassID allocates only while the variable is still 0, so later runtimes keep the same
    // ids.
    JS_NewClassID (&documentId);
    JS_NewClassID (&elementId);
    JS_NewClassID (&htmlElementId);

    runtime = JS_NewRuntime();
    // The base objects are enough: nothing is evaluated, the context only holds objects.
    context = JS_NewContextRaw (runtime);
    JS_AddIntrinsicBaseObjects (context);
    ScriptBinding::registerClasses (context);
}

ScriptRuntime::~ScriptRuntime()
{
    // The context and the objects made in it must be released before the runtime is freed.
    JS_FreeContext (context);
    JS_FreeRuntime (runtime);
}
} // namespace juce_litehtml
