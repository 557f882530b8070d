/*
 * Connects script objects to litehtml elements: each function finds the native element or table
 * behind a script value, reads or changes it, and wraps the result for the engine. A Document
 * object's opaque data leads to its ScriptDocument table; an element object's leads to a cell with
 * weak references to the element and the table, so it keeps neither alive. Elements without a
 * parent live through the table's keep-alive list: creating and removing add to it, appending and
 * finalizing take out. registerClasses must run on a context before objects are made in it.
 */
#include "htmlview/ScriptBinding.h"

#include "htmlview/ScriptDocument.h"
#include "htmlview/ScriptRuntime.h"

#include <litehtml/el_text.h>

#include <optional>
#include <string>

namespace juce_litehtml
{
namespace
{
    // The opaque data is a heap cell holding a plain pointer, so the result is usable only while
    // that table lives. JS_GetOpaque gives null for a value of another class, which becomes a null
    // table here.
    ScriptDocument* documentOf (JSValueConst value)
    {
        auto* cell = static_cast<ScriptDocument**> (JS_GetOpaque (value, ScriptRuntime::documentClassId()));
        return cell != nullptr ? *cell : nullptr;
    }

    // Tries both element classes, since JS_GetOpaque answers only for the exact class id it is
    // given. Null means the value is an object of neither class.
    ScriptBinding::ElementCell* cellOf (JSValueConst value)
    {
        if (auto* cell = JS_GetOpaque (value, ScriptRuntime::elementClassId()))
            return static_cast<ScriptBinding::ElementCell*> (cell);
        return static_cast<ScriptBinding::ElementCell*> (JS_GetOpaque (value, ScriptRuntime::htmlElementClassId()));
    }

    // Locks the weak reference, so the element stays alive for as long as the caller keeps the
    // result. Null covers both a value that is no element and an element already destroyed.
    litehtml::element::ptr elementOf (JSValueConst value)
    {
        const auto* cell = cellOf (value);
        return cell != nullptr ? cell->element.lock() : nullptr;
    }

    std::shared_ptr<ScriptDocument> tableOf (JSValueConst value)
    {
        const auto* cell = cellOf (value);
        return cell != nullptr ? cell->table.lock() : nullptr;
    }

    /** The value as text; false (with the engine's exception pending) when it can't be converted. */
    bool toText (JSContext* ctx, JSValueConst value, std::string& out)
    {
        const char* text = JS_ToCString (ctx, value);
        if (text == nullptr)
            return false;
        // The buffer belongs to the engine and must go back through JS_FreeCString, so the text is
        // copied out first.
        out = text;
        JS_FreeCString (ctx, text);
        return true;
    }

    JSValue stringOrUndefined (JSContext* ctx, const char* text)
    {
        return text != nullptr ? JS_NewString (ctx, text) : JS_UNDEFINED;
    }

    // Deletes only the cell: the Document object does not own the table it points to.
    void finalizeDocument (JSRuntime*, JSValue value)
    {
        delete static_cast<ScriptDocument**> (JS_GetOpaque (value, ScriptRuntime::documentClassId()));
    }

    // Serves both element classes, so the class id is taken from the value itself. The keep-alive
    // list holds strong references, so an element that can no longer be locked can't be in it and
    // needs no release.
    void finalizeElement (JSRuntime*, JSValue value)
    {
        auto* cell = static_cast<ScriptBinding::ElementCell*> (JS_GetOpaque (value, JS_GetClassID (value)));
        if (cell == nullptr)
            return;
        if (const auto element = cell->element.lock())
            if (const auto table = cell->table.lock())
                table->releaseScriptElement (element.get());
        delete cell;
    }

    // The function is registered with a length of 0, so the engine does not fill in missing
    // arguments: a method has to check argc before it reads argv.
    void addMethod (JSContext* ctx, JSValueConst proto, const char* name, JSCFunction* function)
    {
        JS_SetPropertyStr (ctx, proto, name, JS_NewCFunction2 (ctx, function, name, 0, JS_CFUNC_generic, 0));
    }

    /** The engine stores getters and setters as generic functions and calls them by their kind. */
    template <typename Function>
    JSCFunction* asGeneric (Function f)
    {
        return reinterpret_cast<JSCFunction*> (reinterpret_cast<void (*)()> (f));
    }

    // JS_DefinePropertyGetSet takes over the getter and setter references but not the atom, which
    // is freed here. A null setter makes the property read-only.
    template <typename Getter, typename Setter>
    void addAccessor (JSContext* ctx, JSValueConst proto, const char* name, Getter getter, Setter setter)
    {
        const auto atom = JS_NewAtom (ctx, name);
        const auto get = JS_NewCFunction2 (ctx, asGeneric (getter), "<get>", 0, JS_CFUNC_getter, 0);
        const auto set = setter != nullptr ? JS_NewCFunction2 (ctx, asGeneric (setter), "<set>", 1, JS_CFUNC_setter, 0)
                                           : JS_UNDEFINED;
        JS_DefinePropertyGetSet (ctx, proto, atom, get, set, JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
        JS_FreeAtom (ctx, atom);
    }

    using SetterFunction = JSValue (*) (JSContext*, JSValueConst, JSValueConst);
} // namespace

JSValue ScriptBinding::newDocumentObject (JSContext* ctx, ScriptDocument* table)
{
    auto object = JS_NewObjectClass (ctx, (int) ScriptRuntime::documentClassId());
    JS_SetOpaque (object, new ScriptDocument*(table));
    return object;
}

// The cell must hold the element weakly. The table keeps a reference to this object, so a strong
// pointer here would keep the element alive for as long as its table entry exists.
JSValue ScriptBinding::newElementObject (JSContext* ctx, const litehtml::element::ptr& element, std::weak_ptr<ScriptDocument> table)
{
    auto object = JS_NewObjectClass (ctx, (int) ScriptRuntime::elementClassId());
    JS_SetOpaque (object, new ElementCell { element, std::move (table) });
    return object;
}

void ScriptBinding::registerClasses (JSContext* ctx)
{
    auto* rt = JS_GetRuntime (ctx);

    // The ids must be allocated before this point, as the constructor of ScriptRuntime does. The
    // two element classes share a finalizer and get the same members below.
    const struct
    {
        JSClassID id;
        const char* name;
        JSClassFinalizer* finalizer;
        bool isDocument;
    } classes[] = {
        { ScriptRuntime::documentClassId(), "Document", finalizeDocument, true },
        { ScriptRuntime::elementClassId(), "Element", finalizeElement, false },
        { ScriptRuntime::htmlElementClassId(), "HTMLElement", finalizeElement, false },
    };

    for (const auto& c : classes)
    {
        // A class is registered for the whole runtime, while a prototype belongs to one context. A
        // second context of the same runtime skips this block but still gets its own prototypes.
        if (! JS_IsRegisteredClass (rt, c.id))
        {
            JSClassDef def {};
            def.class_name = c.name;
            def.finalizer = c.finalizer;
            JS_NewClass (rt, c.id, &def);
        }

        const auto proto = JS_NewObject (ctx);

        if (c.isDocument)
        {
            addMethod (ctx, proto, "createElement", createElement);
            addMethod (ctx, proto, "createTextNode", createTextNode);
            addMethod (ctx, proto, "getElementById", getElementById);
        }
        else
        {
            // The null needs a function pointer type: a bare nullptr would be deduced as
            // std::nullptr_t, which asGeneric can't cast.
            addAccessor (ctx, proto, "tagName", getTagName, SetterFunction (nullptr));
            addAccessor (ctx, proto, "id", getId, setId);
            addAccessor (ctx, proto, "children", getChildren, SetterFunction (nullptr));
            addMethod (ctx, proto, "getAttribute", getAttribute);
            addMethod (ctx, proto, "setAttribute", setAttribute);
            addMethod (ctx, proto, "appendChild", appendChild);
            addMethod (ctx, proto, "removeChild", removeChild);
        }

        // The context takes over the reference to proto, so it is not freed here.
        JS_SetClassProto (ctx, c.id, proto);
    }
}

//==============================================================================
JSValue ScriptBinding::createElement (JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv)
{
    auto* table = documentOf (self);
    if (table == nullptr)
        return JS_NULL;
    if (argc != 1)
        return JS_UNDEFINED;

    std::string tag;
    if (! toText (ctx, argv[0], tag))
        return JS_EXCEPTION;

    const auto doc = table->getDocument();
    const auto element = doc != nullptr ? doc->create_element (tag.c_str(), {}) : nullptr;
    if (element == nullptr)
        return JS_NULL;

    // registerElement changes nothing if the element already has an object. The table entry and
    // the cell refer to the element weakly, so keepAlive is what stops the new, parentless element
    // from being destroyed on return.
    table->registerElement (element);
    table->keepAlive (element);
    return table->objectFor (element.get());
}

JSValue ScriptBinding::createTextNode (JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv)
{
    auto* table = documentOf (self);
    if (table == nullptr)
        return JS_NULL;
    if (argc >= 2)
        return JS_EXCEPTION;

    std::string text;
    // Without an argument the node gets empty text; the conversion runs only when there is
    // something to convert.
    if (argc == 1 && ! toText (ctx, argv[0], text))
        return JS_EXCEPTION;

    const auto doc = table->getDocument();
    if (doc == nullptr)
        return JS_NULL;

    // The node is built directly, not through the document's create_element, so the registration
    // below is what gives it a script object.
    const auto node = std::make_shared<litehtml::el_text> (text.c_str(), doc);
    table->registerElement (node);
    table->keepAlive (node);
    return table->objectFor (node.get());
}

JSValue ScriptBinding::getElementById (JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv)
{
    auto* table = documentOf (self);
    if (table == nullptr)
        return JS_NULL;
    if (argc != 1)
        return JS_EXCEPTION;

    std::string id;
    if (! toText (ctx, argv[0], id))
        return JS_EXCEPTION;

    const auto doc = table->getDocument();
    const auto root = doc != nullptr ? doc->root() : nullptr;
    // The id is looked up as a CSS selector from the root: "menu" becomes "#menu". A match without
    // a script object still ends as null, through objectFor.
    const auto found = root != nullptr ? root->select_one ("#" + id) : nullptr;
    return found != nullptr ? table->objectFor (found.get()) : JS_NULL;
}

//==============================================================================
JSValue ScriptBinding::getTagName (JSContext* ctx, JSValueConst self)
{
    const auto element = elementOf (self);
    return element != nullptr ? stringOrUndefined (ctx, element->get_tagName()) : JS_UNDEFINED;
}

JSValue ScriptBinding::getId (JSContext* ctx, JSValueConst self)
{
    const auto element = elementOf (self);
    return element != nullptr ? stringOrUndefined (ctx, element->get_attr ("id")) : JS_UNDEFINED;
}

// The attribute is set only once the conversion has succeeded, so a failure leaves the old id in
// place.
JSValue ScriptBinding::setId (JSContext* ctx, JSValueConst self, JSValueConst value)
{
    const auto element = elementOf (self);
    std::string id;
    if (element == nullptr)
        return JS_UNDEFINED;
    if (! toText (ctx, value, id))
        return JS_EXCEPTION;
    element->set_attr ("id", id.c_str());
    return JS_UNDEFINED;
}

JSValue ScriptBinding::getChildren (JSContext* ctx, JSValueConst self)
{
    const auto element = elementOf (self);
    const auto table = tableOf (self);
    if (element == nullptr || table == nullptr)
        return JS_UNDEFINED;

    auto array = JS_NewArray (ctx);
    const auto count = element->get_children_count();

    // Array indexes follow the native child list. For an element, a comment and another element, 0
    // and 2 are set, 1 stays empty and the length is 3.
    for (size_t i = 0; i < count; ++i)
    {
        const auto child = element->get_child ((int) i);
        // Comments, and text that litehtml made without the factory, leave their index empty.
        if (child == nullptr || child->is_comment() || ! table->hasObject (child.get()))
            continue;
        // objectFor returns a new reference and the array takes it over, so there is nothing to
        // free.
        JS_SetPropertyUint32 (ctx, array, (uint32_t) i, table->objectFor (child.get()));
    }

    // Needed when the last child is skipped: for an element followed by a comment the loop alone
    // leaves a length of 1, and this makes it 2.
    JS_SetPropertyStr (ctx, array, "length", JS_NewInt64 (ctx, (int64_t) count));
    return array;
}

JSValue ScriptBinding::getAttribute (JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv)
{
    const auto element = elementOf (self);
    if (element == nullptr || argc != 1)
        return JS_UNDEFINED;

    std::string name;
    if (! toText (ctx, argv[0], name))
        return JS_EXCEPTION;
    return stringOrUndefined (ctx, element->get_attr (name.c_str()));
}

JSValue ScriptBinding::setAttribute (JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv)
{
    const auto element = elementOf (self);
    if (element == nullptr)
        return JS_UNDEFINED;
    if (argc != 2)
        return JS_EXCEPTION;

    std::string name, value;
    // Both conversions come before the element is touched, so a failure in either one changes
    // nothing.
    if (! toText (ctx, argv[0], name) || ! toText (ctx, argv[1], value))
        return JS_EXCEPTION;
    element->set_attr (name.c_str(), value.c_str());
    return JS_UNDEFINED;
}

namespace
{
    /** The receiver and its one element argument, or the answer to give when they don't fit. */
    std::optional<JSValue> parentAndChild (JSValueConst self, int argc, JSValueConst* argv, litehtml::element::ptr& parent, litehtml::element::ptr& child)
    {
        parent = elementOf (self);
        if (parent == nullptr)
            return JS_UNDEFINED;
        if (argc != 1)
            return JS_EXCEPTION;
        child = elementOf (argv[0]);
        if (child == nullptr)
            return JS_UNDEFINED;
        // An empty result tells the caller that parent and child are both set and locked; a filled
        // one is to be returned at once.
        return std::nullopt;
    }
} // namespace

JSValue ScriptBinding::appendChild (JSContext*, JSValueConst self, int argc, JSValueConst* argv)
{
    litehtml::element::ptr parent, child;
    if (const auto answer = parentAndChild (self, argc, argv, parent, child))
        return *answer;

    parent->appendChild (child);
    // The keep-alive entry is looked up through the child's own cell, not the receiver's. The
    // local pointer still holds the child while the entry is erased.
    if (const auto childTable = tableOf (argv[0]))
        childTable->releaseScriptElement (child.get());
    return JS_UNDEFINED;
}

JSValue ScriptBinding::removeChild (JSContext*, JSValueConst self, int argc, JSValueConst* argv)
{
    litehtml::element::ptr parent, child;
    if (const auto answer = parentAndChild (self, argc, argv, parent, child))
        return *answer;

    // Once the parent has let go of the child, the keep-alive list has to hold it, or it could be
    // destroyed when the local pointer goes. If nothing was removed, the list stays as it is.
    if (parent->removeChild (child))
        if (const auto table = tableOf (self))
            table->keepAlive (child);
    return JS_UNDEFINED;
}
} // namespace juce_litehtml
