#pragma once

#include "htmlview/ScriptRuntime.h"
#include "htmlview/WebLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <litehtml/litehtml.h>

namespace juce_litehtml
{
class ScriptDocument;

/** The page's litehtml context: the default style sheet, the script runtime, the loader and the
    component on which form controls are placed. Owned by its page and never deleted through the
    litehtml base. */
class WebContext : public litehtml::context
{
public:
    WebContext();
    ~WebContext();

    WebLoader& getLoader() { return loader; }

    juce::Component* getView() const { return view; }
    void setView (juce::Component* newView) { view = newView; }

    /** Counts the view's paints, so controls a paint did not place can be told apart. */
    int getPaintSerial() const { return paintSerial; }
    int nextPaint() { return ++paintSerial; }

    JSContext* getScriptContext() const { return script.getContext(); }

    /** The side table that receives the objects of the elements made from now on. */
    void setScriptDocument (ScriptDocument* table) { scriptDocument = table; }
    ScriptDocument* getScriptDocument() const { return scriptDocument; }

    /** Called for every element the document's factory made, once it has its tag and attributes. */
    void elementMade (const litehtml::element::ptr& element);

private:
    ScriptRuntime script; // outlives the loader and every document of the page
    WebLoader loader;
    ScriptDocument* scriptDocument = nullptr;
    juce::Component* view = nullptr;
    int paintSerial = 0;

    JUCE_DECLARE_NON_COPYABLE (WebContext)
};
} // namespace juce_litehtml
