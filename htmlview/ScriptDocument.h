#pragma once

#include <litehtml/litehtml.h>
#include <quickjs.h>

#include <map>
#include <memory>
#include <vector>

namespace juce_litehtml
{
/** The script objects of one document, kept beside it because litehtml's classes can't carry
    them: the "Document" object, one "Element" object per element the factory made, and the
    elements that scripts made or detached, kept alive while they have no parent.

    Owned by the page next to its document and released just before it: the Document object,
    then every Element object, then the keep-alive list. */
class ScriptDocument : public std::enable_shared_from_this<ScriptDocument>
{
public:
    explicit ScriptDocument (JSContext* context);
    ~ScriptDocument();

    void setDocument (const std::shared_ptr<litehtml::document>& doc) { document = doc; }
    std::shared_ptr<litehtml::document> getDocument() const { return document.lock(); }
    JSContext* getContext() const { return context; }

    /** Makes the element's object unless it has one. */
    void registerElement (const litehtml::element::ptr& element);
    bool hasObject (const litehtml::element* element) const;

    /** The Document object, borrowed. */
    JSValueConst getDocumentObject() const { return documentObject; }
    /** A new reference to the element's object, or null when it has none. */
    JSValue objectFor (const litehtml::element* element) const;

    void keepAlive (const litehtml::element::ptr& element);
    void releaseScriptElement (const litehtml::element* element);
    size_t getKeepAliveCount() const { return keepAliveList.size(); }

private:
    struct Entry
    {
        std::weak_ptr<litehtml::element> element;
        JSValue object;
    };

    JSContext* context;
    std::weak_ptr<litehtml::document> document;
    JSValue documentObject = JS_UNDEFINED;
    std::map<const litehtml::element*, Entry> objects;
    std::vector<litehtml::element::ptr> keepAliveList;
};
} // namespace juce_litehtml
