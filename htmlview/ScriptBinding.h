#pragma once

#include <litehtml/litehtml.h>
#include <quickjs.h>

#include <memory>

namespace juce_litehtml
{
class ScriptDocument;

/** The members of the "Document" and "Element" script classes, as the C functions the engine
    calls. The system never calls them: no script runs. They are public so tests can. */
struct ScriptBinding
{
    /** The opaque data of an element's object. */
    struct ElementCell
    {
        std::weak_ptr<litehtml::element> element;
        std::weak_ptr<ScriptDocument> table;
    };

    static JSValue newDocumentObject (JSContext* ctx, ScriptDocument* table);
    static JSValue newElementObject (JSContext* ctx, const litehtml::element::ptr& element, std::weak_ptr<ScriptDocument> table);

    /** Registers the three classes in the runtime (once) and fills their prototypes in the context. */
    static void registerClasses (JSContext* ctx);

    // Document
    static JSValue createElement (JSContext*, JSValueConst self, int argc, JSValueConst* argv);
    static JSValue createTextNode (JSContext*, JSValueConst self, int argc, JSValueConst* argv);
    static JSValue getElementById (JSContext*, JSValueConst self, int argc, JSValueConst* argv);

    // Element
    static JSValue getTagName (JSContext*, JSValueConst self);
    static JSValue getId (JSContext*, JSValueConst self);
    static JSValue setId (JSContext*, JSValueConst self, JSValueConst value);
    static JSValue getChildren (JSContext*, JSValueConst self);
    static JSValue getAttribute (JSContext*, JSValueConst self, int argc, JSValueConst* argv);
    static JSValue setAttribute (JSContext*, JSValueConst self, int argc, JSValueConst* argv);
    static JSValue appendChild (JSContext*, JSValueConst self, int argc, JSValueConst* argv);
    static JSValue removeChild (JSContext*, JSValueConst self, int argc, JSValueConst* argv);
};
} // namespace juce_litehtml
