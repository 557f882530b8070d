/*
 * Checks the script side of a document: which elements have an object, what the binding's
 * functions return, what keeps a detached element alive, and that a page's scripts do not run. Dom
 * calls the binding's C functions in the page's own QuickJS context and frees the values it holds
 * when it is destroyed, so it has to go before the page loads again or is deleted. Values are
 * reference counted: an argument a test goes on using is duplicated before it is passed to call,
 * and a reference too many or too few shows at teardown.
 */
#include "htmlview/ScriptBinding.h"
#include "HtmlTestKit.h"
#include "htmlview/ScriptDocument.h"
#include "htmlview/ScriptRuntime.h"
#include "support/FakeAccountServer.h"

#include <litehtml/el_text.h>

#include <gtest/gtest.h>

using juce_litehtml::ScriptBinding;
using juce_litehtml::ScriptDocument;
using juce_litehtml::ScriptRuntime;
using namespace kestro::test::html;

namespace
{
/** Calls the binding's C functions as the engine would, and owns every value it hands out. */
class Dom
{
public:
    // The page must have a document loaded, as its script document is dereferenced here. The table
    // belongs to that document, so a later load needs a new Dom.
    explicit Dom (juce_litehtml::WebPage& p) : page (p), table (*p.getScriptDocument()), ctx (table.getContext()) {}

    ~Dom()
    {
        for (auto v : owned)
            JS_FreeValue (ctx, v);
    }

    using Method = JSValue (*) (JSContext*, JSValueConst, int, JSValueConst*);

    // Takes over the arguments as well as the result: a QuickJS function leaves its arguments with
    // the caller and hands the caller its return value. A value that is already kept has to be
    // passed through JS_DupValue, or it would be freed twice. self is only borrowed.
    JSValue call (Method method, JSValueConst self, std::initializer_list<JSValue> args)
    {
        std::vector<JSValue> argv (args);
        for (auto a : argv)
            keep (a);
        return keep (method (ctx, self, (int) argv.size(), argv.data()));
    }

    // The caller has to pass the new string to call or keep, or its reference is never released.
    JSValue str (const char* s) { return JS_NewString (ctx, s); }
    // Not kept, since this reference stays with the table.
    JSValue document() const { return table.getDocumentObject(); }
    JSValue byId (const char* id) { return call (ScriptBinding::getElementById, document(), { str (id) }); }

    // Puts non-string results in angle brackets, so a real undefined cannot be mistaken for the
    // text "undefined".
    juce::String text (JSValueConst v)
    {
        if (JS_IsUndefined (v))
            return "<undefined>";
        if (JS_IsNull (v))
            return "<null>";
        if (JS_IsException (v))
            return "<exception>";
        const char* s = JS_ToCString (ctx, v);
        juce::String result = s != nullptr ? juce::String::fromUTF8 (s) : "<?>";
        // The C string holds a reference of its own, apart from the value's, so it is released
        // here after the copy is made.
        JS_FreeCString (ctx, s);
        return result;
    }

    // Takes over the caller's reference without adding one.
    JSValue keep (JSValue v)
    {
        owned.push_back (v);
        return v;
    }

    juce_litehtml::WebPage& page;
    ScriptDocument& table;
    JSContext* ctx;
    // One entry for each reference held, so a value that was duplicated stands here more than
    // once.
    std::vector<JSValue> owned;
};

// Visits a parent before its children, in document order, text nodes included.
void walk (const litehtml::element::ptr& element, const std::function<void (const litehtml::element::ptr&)>& visit)
{
    visit (element);
    for (size_t i = 0; i < element->get_children_count(); ++i)
        walk (element->get_child ((int) i), visit);
}

TEST (ScriptBinding, EveryFactoryElementHasAnObjectAndTextNodesNone)
{
    ViewAndPage vp;
    vp.page->loadFromString ("<html><body><div id=a class='x y'>text<span>more</span></div><p>para</p><input><script>var s;</script>"
                             "<table><tr><td>cell</td></tr></table></body></html>");

    const auto* table = vp.page->getScriptDocument();
    ASSERT_NE (table, nullptr);
    EXPECT_TRUE (JS_IsObject (table->getDocumentObject()));
    EXPECT_EQ (JS_GetClassID (table->getDocumentObject()), ScriptRuntime::documentClassId());

    int tags = 0, texts = 0;
    walk (vp.page->getDocument()->root(),
          [&] (const litehtml::element::ptr& e)
          {
              // Whatever is neither text nor a tag with a name is passed over.
              if (std::dynamic_pointer_cast<litehtml::el_text> (e) != nullptr)
              {
                  ++texts;
                  EXPECT_FALSE (table->hasObject (e.get()));
              }
              else if (std::dynamic_pointer_cast<litehtml::html_tag> (e) != nullptr && juce::String (e->get_tagName()).isNotEmpty())
              {
                  ++tags;
                  EXPECT_TRUE (table->hasObject (e.get())) << e->get_tagName();
              }
          });
    // The markup itself has ten tags, from html to td. These are lower bounds because an HTML
    // parser may add elements of its own, such as tbody.
    EXPECT_GE (tags, 10);
    EXPECT_GE (texts, 3);
}

TEST (ScriptBinding, DocumentAndElementMembers)
{
    ViewAndPage vp;
    vp.page->loadFromString ("<body><div id=box class=first title=t>one<!-- note --><span id=inner>two</span></div></body>");
    Dom dom (*vp.page);

    const auto box = dom.byId ("box");
    ASSERT_TRUE (JS_IsObject (box));
    EXPECT_EQ (dom.text (dom.keep (ScriptBinding::getTagName (dom.ctx, box))), "div");
    EXPECT_EQ (dom.text (dom.keep (ScriptBinding::getId (dom.ctx, box))), "box");
    EXPECT_EQ (dom.text (dom.byId ("missing")), "<null>");

    struct Case
    {
        const char* what;
        // Owned by dom, so the copies in this table must not be freed.
        JSValue result;
        const char* expected;
    };
    // All the calls run while this table is built, before the first result is checked. The rows
    // cover missing or extra arguments, some of which raise an exception while others give
    // undefined, and members called on the wrong kind of object, which give null or undefined and
    // do not throw.
    const Case cases[] = {
        { "getAttribute title", dom.call (ScriptBinding::getAttribute, box, { dom.str ("title") }), "t" },
        { "getAttribute missing", dom.call (ScriptBinding::getAttribute, box, { dom.str ("lang") }), "<undefined>" },
        { "getAttribute no args", dom.call (ScriptBinding::getAttribute, box, {}), "<undefined>" },
        { "setAttribute one arg", dom.call (ScriptBinding::setAttribute, box, { dom.str ("a") }), "<exception>" },
        { "createElement no args", dom.call (ScriptBinding::createElement, dom.document(), {}), "<undefined>" },
        { "createTextNode two args", dom.call (ScriptBinding::createTextNode, dom.document(), { dom.str ("a"), dom.str ("b") }), "<exception>" },
        { "getElementById no args", dom.call (ScriptBinding::getElementById, dom.document(), {}), "<exception>" },
        { "appendChild no args", dom.call (ScriptBinding::appendChild, box, {}), "<exception>" },
        { "removeChild two args", dom.call (ScriptBinding::removeChild, box, { dom.str ("a"), dom.str ("b") }), "<exception>" },
        { "document member on an element", dom.call (ScriptBinding::getElementById, box, { dom.str ("box") }), "<null>" },
        { "element member on the document", dom.call (ScriptBinding::getAttribute, dom.document(), { dom.str ("id") }), "<undefined>" },
        { "element member on a string", dom.call (ScriptBinding::setAttribute, dom.keep (dom.str ("x")), { dom.str ("a"), dom.str ("b") }), "<undefined>" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (dom.text (c.result), c.expected) << c.what;

    // Attributes and class lists: litehtml's own selectors see the change.
    EXPECT_TRUE (JS_IsUndefined (dom.call (ScriptBinding::setAttribute, box, { dom.str ("class"), dom.str ("second third") })));
    // Setting the class replaces the whole list, so "third" matches at once and "first" no longer
    // does.
    EXPECT_NE (find (*vp.page, "div.third"), nullptr);
    EXPECT_EQ (find (*vp.page, "div.first"), nullptr);
    EXPECT_TRUE (JS_IsUndefined (dom.keep (ScriptBinding::setId (dom.ctx, box, dom.keep (dom.str ("renamed"))))));
    // The lookup by id follows the change without a reload.
    EXPECT_TRUE (JS_IsObject (dom.byId ("renamed")));

    // Children: the text node has no object, the comment leaves its index empty.
    const auto children = dom.keep (ScriptBinding::getChildren (dom.ctx, box));
    ASSERT_TRUE (JS_IsArray (dom.ctx, children));
    int64_t length = 0;
    JS_ToInt64 (dom.ctx, &length, dom.keep (JS_GetPropertyStr (dom.ctx, children, "length")));
    // The three places are the text, the comment and the span. The comment reads as undefined but
    // still takes index 1, so the span stays at 2.
    EXPECT_EQ (length, 3);
    EXPECT_TRUE (JS_IsUndefined (dom.keep (JS_GetPropertyUint32 (dom.ctx, children, 1))));
    EXPECT_EQ (dom.text (dom.keep (ScriptBinding::getTagName (dom.ctx, dom.keep (JS_GetPropertyUint32 (dom.ctx, children, 2))))), "span");

    // The same members through the engine's own property access: it calls the accessors, handed
    // over cast to its generic function type, by the kind they were registered with.
    EXPECT_EQ (dom.text (dom.keep (JS_GetPropertyStr (dom.ctx, box, "tagName"))), "div");
    // JS_SetPropertyStr frees the value it is given, so the new string must not be kept as well. 1
    // means the setter succeeded.
    EXPECT_EQ (JS_SetPropertyStr (dom.ctx, box, "id", dom.str ("again")), 1);
    EXPECT_EQ (dom.text (dom.keep (JS_GetPropertyStr (dom.ctx, box, "id"))), "again");
    const auto childrenProperty = dom.keep (JS_GetPropertyStr (dom.ctx, box, "children"));
    ASSERT_TRUE (JS_IsArray (dom.ctx, childrenProperty));
    const auto span = dom.keep (JS_GetPropertyUint32 (dom.ctx, childrenProperty, 2));
    EXPECT_EQ (dom.text (dom.keep (JS_GetPropertyStr (dom.ctx, span, "tagName"))), "span");
}

TEST (ScriptBinding, MadeAndMovedElementsStayAliveUntilTheyHaveAParent)
{
    ViewAndPage vp;
    vp.page->loadFromString ("<body><div id=host><p id=child>x</p></div></body>");
    Dom dom (*vp.page);
    auto& table = dom.table;

    const auto made = dom.call (ScriptBinding::createElement, dom.document(), { dom.str ("section") });
    EXPECT_EQ (dom.text (dom.keep (ScriptBinding::getTagName (dom.ctx, made))), "section");
    const auto textNode = dom.call (ScriptBinding::createTextNode, dom.document(), { dom.str ("words") });
    EXPECT_TRUE (JS_IsObject (textNode));
    // The section and the text node: neither has a parent yet, so the table holds them.
    EXPECT_EQ (table.getKeepAliveCount(), 2u);

    const auto host = dom.byId ("host");
    const auto child = dom.byId ("child");
    // Duplicated because dom already owns the reference that byId returned. The same goes for the
    // values appended below.
    dom.call (ScriptBinding::removeChild, host, { JS_DupValue (dom.ctx, child) });
    // The removed paragraph is the third; without this hold it would die on leaving the tree.
    EXPECT_EQ (table.getKeepAliveCount(), 3u);
    EXPECT_EQ (find (*vp.page, "#child"), nullptr);
    EXPECT_EQ (dom.text (dom.keep (ScriptBinding::getId (dom.ctx, child))), "child") << "alive while detached";

    // The section is filled while it is still detached and joins the document last, so the count
    // is checked only once the whole branch hangs from host.
    dom.call (ScriptBinding::appendChild, made, { JS_DupValue (dom.ctx, child) });
    dom.call (ScriptBinding::appendChild, made, { JS_DupValue (dom.ctx, textNode) });
    dom.call (ScriptBinding::appendChild, host, { JS_DupValue (dom.ctx, made) });
    EXPECT_EQ (table.getKeepAliveCount(), 0u) << "handed to the tree";
    EXPECT_NE (find (*vp.page, "#host section #child"), nullptr);

    // An argument that is not an element must add nothing to the held set.
    dom.call (ScriptBinding::appendChild, host, { dom.str ("not an element") });
    EXPECT_EQ (table.getKeepAliveCount(), 0u);
}

TEST (ScriptBinding, PagesShareClassIdsAndEachRuntimeRegistersTheClasses)
{
    ViewAndPage first, second;
    first.page->loadFromString ("<p id=a>1</p>");
    second.page->loadFromString ("<p id=a>2</p>");

    // QuickJS class ids are numbers for the whole process, while the classes behind them are
    // registered with each runtime. So both pages must know the same ids, each in its own runtime.
    const JSClassID ids[] = { ScriptRuntime::documentClassId(), ScriptRuntime::elementClassId(), ScriptRuntime::htmlElementClassId() };
    EXPECT_NE (ids[0], 0u);
    EXPECT_NE (ids[0], ids[1]);
    EXPECT_NE (ids[1], ids[2]);

    for (auto* vp : { &first, &second })
    {
        auto* rt = JS_GetRuntime (vp->page->getScriptDocument()->getContext());
        for (auto id : ids)
            EXPECT_TRUE (JS_IsRegisteredClass (rt, id));
        // Lives for one round only, so its references are gone before the pages are destroyed.
        Dom dom (*vp->page);
        EXPECT_EQ (JS_GetClassID (dom.byId ("a")), ScriptRuntime::elementClassId());
    }
    EXPECT_NE (first.page->getScriptDocument()->getContext(), second.page->getScriptDocument()->getContext());
}

TEST (ScriptBinding, ScriptsInAPageNeverRun)
{
    kestro::test::FakeAccountServer server;
    server.addStatic ("/s.js", kestro::test::FakeAccountServer::Reply::text (200, "globalThis.fetched = 1;", "text/javascript"));

    ViewAndPage vp;
    // Taken before anything is loaded, so the names listed before and after the load come from the
    // same context.
    auto* ctx = vp.page->getContext().getScriptContext();

    const auto globalNames = [ctx]
    {
        juce::StringArray names;
        const auto global = JS_GetGlobalObject (ctx);
        JSPropertyEnum* props = nullptr;
        uint32_t count = 0;
        // Without the enumerable-only flag, hidden properties and symbols are listed too, so a
        // global added in either form would show.
        JS_GetOwnPropertyNames (ctx, &props, &count, global, JS_GPN_STRING_MASK | JS_GPN_SYMBOL_MASK);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The array and the atoms in it belong to the caller, so each atom is freed here and
            // the array after the loop.
            const char* name = JS_AtomToCString (ctx, props[i].atom);
            names.add (name);
            JS_FreeCString (ctx, name);
            JS_FreeAtom (ctx, props[i].atom);
        }
        js_free (ctx, props);
        JS_FreeValue (ctx, global);
        return names;
    };

    const auto before = globalNames();
    // If either script ran, the inline one would add the global "ran" and the external one
    // "fetched", and the list of names would change.
    vp.page->loadFromString ("<script>globalThis.ran = 1; document.body.innerHTML = 'x';</script>"
                             "<script src='"
                             + server.baseUrl() + "/s.js'></script><p>after</p>");
    EXPECT_EQ (server.count ("/s.js"), 1) << "a script source is fetched and kept, never run";
    EXPECT_EQ (globalNames(), before);
}

TEST (ScriptBinding, ManyElementsTearDownWithoutLeaks)
{
    // A stream, not String appends, which copy the whole text each time.
    juce::MemoryOutputStream body;
    body << "<body><div id=root>";
    for (int i = 0; i < 2000; ++i)
        body << "<div id=d" << i << " class=c><span>" << i << "</span></div>";
    // Ends with root still open, so each load below can add its own closing tags.
    const auto html = body.toString();

    auto vp = std::make_unique<ViewAndPage>();
    vp->page->loadFromString (html + "</div></body>");
    {
        // Scoped so that its references to the first document's objects are released before the
        // second load replaces them.
        Dom dom (*vp->page);
        const auto host = dom.byId ("root");
        // Leaves 100 elements without a parent when the document is replaced: 50 new paragraphs
        // that are never attached, and d10 to d59 taken out of root.
        for (int i = 0; i < 50; ++i)
        {
            dom.call (ScriptBinding::createElement, dom.document(), { dom.str ("p") });
            dom.call (ScriptBinding::removeChild, host, { JS_DupValue (dom.ctx, dom.byId (("d" + juce::String (i + 10)).toRawUTF8())) });
        }
    }
    vp->page->loadFromString (html + "</div><p>second</p></body>"); // the first document's objects go first
    vp.reset(); // the runtime's own check aborts on any object left behind
}
} // namespace
