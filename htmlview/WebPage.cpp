/*
 * Keeps a page's document, script table and context together and replaces them as a unit. A text
 * is parsed into a new document and table beside the shown ones, and these take over only if the
 * client does not refuse them. An address is resolved, becomes the loader's base, and has its text
 * fetched before taking the same path. Meanwhile the context must point at the table of the
 * document being built, since elements register there during the parse.
 */
#include "htmlview/WebPage.h"

#include "htmlview/PreloadContainer.h"

namespace juce_litehtml
{
struct WebPage::Impl
{
    explicit Impl (WebPage& p) : page (p) {}

    bool loadFromString (const juce::String& html)
    {
        if (container == nullptr)
            return false;

        // Both answers are needed: runGuarded's own result and whether build put the document on
        // show.
        bool shown = false;
        return page.runGuarded ([&]
                                { shown = build (html); })
               && shown;
    }

    void failDocument()
    {
        // The context may still point at the table of a build that did not finish. releaseDocument
        // clears only the shown table, so the pointer is dropped here.
        context.setScriptDocument (nullptr);
        releaseDocument();
        if (viewClient != nullptr)
            viewClient->pageChanged();
        if (client != nullptr)
            client->documentFailed();
    }

    bool build (const juce::String& html)
    {
        if (viewClient != nullptr)
            viewClient->pageAboutToLoad (html);

        // The table must be in the context before parsing, because each element made registers
        // with it. It learns its document only afterwards, once that exists.
        auto newTable = std::make_shared<ScriptDocument> (context.getScriptContext());
        context.setScriptDocument (newTable.get());
        auto& loader = context.getLoader();
        // One blocking time-out covers the whole parse, however many files the page links.
        loader.startBlockingBudget (loader.getBlockingTimeoutMs());
        auto newDocument = litehtml::document::createFromUTF8 (html.toRawUTF8(), container, &context);
        loader.endBlockingBudget();
        newTable->setDocument (newDocument);

        if (newDocument != nullptr && client != nullptr && ! client->shouldShow (*newDocument))
        {
            // The refused document's script objects go before it, as a shown one's do.
            context.setScriptDocument (scriptDocument.get());
            // The context already points back at the shown page's table, so it keeps no pointer to
            // the one freed here. The page on show stays.
            newTable.reset();
            return false;
        }

        // The context holds the new table at this point, so releasing the old pair leaves that
        // pointer alone.
        releaseDocument();
        scriptDocument = std::move (newTable);
        context.setScriptDocument (scriptDocument.get());
        document = std::move (newDocument);

        if (viewClient != nullptr)
            viewClient->pageChanged();
        return true;
    }

    void loadFromURL (const juce::URL& url)
    {
        if (container == nullptr)
            return;

        auto& loader = context.getLoader();
        // Resolved against the old base before the new one replaces it; the page's own references
        // then resolve against its address.
        currentURL = loader.resolve (url);
        loader.setBaseURL (currentURL);

        // The text may arrive after the page is gone, so the callback holds a weak reference
        // rather than the page.
        juce::WeakReference<WebPage> weakPage (&page);
        loader.loadAsync (currentURL, std::function<void (bool, juce::String)> ([weakPage] (bool ok, juce::String text)
                                                                                {
                                                                                   if (ok && weakPage != nullptr)
                                                                                       weakPage->impl->loadFromString (text); }));
    }

    /** The script objects go before the document they describe. */
    void releaseDocument()
    {
        // Clears the pointer only when it is the shown table's; during build it belongs to the new
        // document.
        if (context.getScriptDocument() == scriptDocument.get())
            context.setScriptDocument (nullptr);
        scriptDocument.reset();
        document.reset();
    }

    WebPage& page;
    // Declared before the table and the document, so it is destroyed after both.
    WebContext context;
    std::shared_ptr<ScriptDocument> scriptDocument;
    std::shared_ptr<litehtml::document> document;
    litehtml::document_container* container = nullptr;
    juce::URL currentURL;
    ViewClient* viewClient = nullptr;
    Client* client = nullptr;
    PreloadContainer preload;
};

WebPage::WebPage() : impl (std::make_unique<Impl> (*this))
{
    // The client is looked up at each request, so one set later takes effect at once. Without a
    // client every address is allowed.
    impl->context.getLoader().setResourcePolicy ([this] (const juce::URL& url)
                                                 { return impl->client == nullptr || impl->client->shouldLoadResource (url); });
}

WebPage::~WebPage()
{
    // The view releases the document while its renderer still exists, and keeps no pointer here.
    if (impl->viewClient != nullptr)
        impl->viewClient->detachPage();
    // From here on weak references read null, so a load that completes late finds no page.
    masterReference.clear();
    impl->releaseDocument();
}

void WebPage::setClient (Client* newClient) { impl->client = newClient; }

void WebPage::setViewClient (ViewClient* newViewClient)
{
    impl->viewClient = newViewClient;
    impl->context.setView (newViewClient != nullptr ? newViewClient->getViewComponent() : nullptr);
}

WebPage::ViewClient* WebPage::getViewClient() const { return impl->viewClient; }

void WebPage::setContainer (litehtml::document_container* newContainer) { impl->container = newContainer; }

WebLoader& WebPage::getLoader() { return impl->context.getLoader(); }
WebContext& WebPage::getContext() { return impl->context; }
std::shared_ptr<litehtml::document> WebPage::getDocument() const { return impl->document; }
const juce::URL& WebPage::getCurrentURL() const { return impl->currentURL; }
ScriptDocument* WebPage::getScriptDocument() const { return impl->scriptDocument.get(); }

bool WebPage::loadFromString (const juce::String& html) { return impl->loadFromString (html); }
void WebPage::loadFromURL (const juce::URL& url) { impl->loadFromURL (url); }
void WebPage::releaseDocument() { impl->releaseDocument(); }
void WebPage::failDocument() { impl->failDocument(); }

void WebPage::navigate (const juce::URL& url)
{
    // The client judges the full address. Loading resolves it again, which leaves an address with
    // a scheme unchanged.
    const auto resolved = getLoader().resolve (url);
    if (impl->client == nullptr || impl->client->shouldNavigate (resolved))
        impl->loadFromURL (resolved);
}
} // namespace juce_litehtml
