#pragma once

#include "htmlview/ScriptDocument.h"
#include "htmlview/WebContext.h"
#include "htmlview/WebLoader.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <litehtml/litehtml.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace juce_litehtml
{
/** One HTML page: its parsed document, its loader and its context. A page is shown by attaching it
    to a WebView, which lends it the container that measures and draws. */
class WebPage
{
public:
    /** Implemented by the page's owner. */
    class Client
    {
    public:
        virtual ~Client() = default;
        /** Asked before a clicked link is followed. */
        virtual bool shouldNavigate (const juce::URL&) { return false; }
        /** Asked before anything is loaded for the page: its text, style sheets, scripts, images. */
        virtual bool shouldLoadResource (const juce::URL&) { return false; }
        /** Asked about each new document, built and styled but not yet laid out; a document
            refused is dropped and the page keeps the one it had. */
        virtual bool shouldShow (litehtml::document&) { return true; }
        /** The document could not be built, laid out or drawn (the library threw: out of
            memory, or a length past its strings'); it has been dropped and the page is empty. */
        virtual void documentFailed() {}
    };

    /** Implemented by the view the page is attached to. */
    class ViewClient
    {
    public:
        virtual ~ViewClient() = default;
        virtual void pageAboutToLoad (const juce::String& html) = 0;
        virtual void pageChanged() = 0;
        virtual juce::Component* getViewComponent() = 0;
        /** The page is going away or being attached to another view: forget it. */
        virtual void detachPage() = 0;
    };

    WebPage();
    ~WebPage();

    /** Without a client every link is followed and every resource may load. */
    void setClient (Client* newClient);
    void setViewClient (ViewClient* newViewClient);
    ViewClient* getViewClient() const;
    void setContainer (litehtml::document_container* newContainer);

    WebLoader& getLoader();
    WebContext& getContext();
    std::shared_ptr<litehtml::document> getDocument() const;
    const juce::URL& getCurrentURL() const;
    /** The script objects of the current document, or null before the first load. */
    ScriptDocument* getScriptDocument() const;

    /** True when the page now shows the text; does nothing while no view is attached. A text the
        library fails on leaves the page empty and tells the client. */
    bool loadFromString (const juce::String& html);
    /** Resolves against the base, loads the text (later when downloaded); a failure keeps the page. */
    void loadFromURL (const juce::URL& url);
    /** Follows a link: resolved, then loaded when there is no client or the client agrees. */
    void navigate (const juce::URL& url);

    /** Releases the document (and what belongs to it) while its container still exists. */
    void releaseDocument();
    /** Runs work on the document (building, laying out or drawing it). litehtml reports running
        out of memory, or a string past its bound, only by throwing: then the document is dropped,
        the client told, and false returned. */
    template <typename Work>
    bool runGuarded (Work&& work)
    {
        try
        {
            work();
            return true;
        }
        catch (const std::bad_alloc&)
        {
        }
        catch (const std::length_error&)
        {
        }
        failDocument();
        return false;
    }

private:
    void failDocument();

    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebPage)
    JUCE_DECLARE_NON_COPYABLE (WebPage)
};
} // namespace juce_litehtml
