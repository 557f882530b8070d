/*
 * Shows one attached page inside a component: the document is laid out at the view's width,
 * painted at the scroll offset and sent mouse events in document coordinates. WebView passes its
 * calls to Impl, which is also the page's view client and the listener of both scroll bars. A new
 * document arrives through pageChanged, which resets the scroll, lays out and repaints. Layout,
 * drawing and mouse handling run through guarded, so litehtml running out of memory leaves an
 * empty page and hidden bars.
 */
#include "htmlview/WebView.h"

#include "htmlview/Renderer.h"
#include "htmlview/WebPage.h"
#include "htmlview/el_input.h"

namespace juce_litehtml
{
class WebView::Impl : public WebPage::ViewClient, public juce::ScrollBar::Listener
{
public:
    explicit Impl (WebView& o) : owner (o), renderer (o)
    {
        // The page is looked up at click time, since it can change or be destroyed after this
        // handler is set.
        renderer.onAnchorClick = [this] (const juce::URL& url)
        {
            if (auto* p = getPage())
                p->navigate (url);
        };

        for (auto* bar : { &verticalBar, &horizontalBar })
        {
            // The bars must not hide themselves: updateLayout and guarded decide their visibility,
            // and paint and the wheel handler read it.
            bar->setAutoHide (false);
            bar->setSingleStepSize (16.0);
            owner.addAndMakeVisible (*bar);
            bar->addListener (this);
        }
    }

    ~Impl() override { setPage (nullptr); }

    WebPage* getPage() const { return page.get(); }

    // Detaches the old page fully before attaching the new one, so null is a plain detach. A page
    // that this view or another WebView already shows loses its document on the way, through
    // releaseDocument.
    void setPage (WebPage* newPage)
    {
        if (auto* old = getPage())
        {
            // The old document's fonts go back through this renderer, so it goes while the renderer lives.
            old->releaseDocument();
            old->setViewClient (nullptr);
            old->setContainer (nullptr);
        }
        renderer.setContext (nullptr);

        page = newPage;

        if (newPage != nullptr)
        {
            // A page is shown by one view at a time.
            if (auto* other = newPage->getViewClient(); other != nullptr && other != this)
                other->detachPage();

            // Only after detachPage: the other view's detach sets the page's client and container
            // to null and would wipe these.
            newPage->setViewClient (this);
            newPage->setContainer (&renderer);
            renderer.setContext (&newPage->getContext());
        }
    }

    // Hands out a shared copy, so the caller's document survives the page dropping or replacing it
    // in mid-call. Non-null also means a page is attached.
    std::shared_ptr<litehtml::document> document() const
    {
        auto* p = getPage();
        return p != nullptr ? p->getDocument() : nullptr;
    }

    // Lays out at the full view width, then shows a bar for each axis that overflows. For a 300 by
    // 200 view and a 300 by 500 document only the vertical bar shows, with range 0 to 500, 200 of
    // it visible, at x 290.
    void updateLayout()
    {
        const auto doc = document();
        if (doc == nullptr)
            return;

        // A view not yet sized shows nothing: laying out at no width would be wasted, and a long
        // page takes a word per line.
        const int viewW = owner.getWidth(), viewH = owner.getHeight();
        if (viewW <= 0)
            return;
        if (! guarded ([&]
                       { doc->render (viewW); }))
            return;
        const int docW = doc->width(), docH = doc->height();
        const bool overflowX = docW - viewW > 0, overflowY = docH - viewH > 0;

        horizontalBar.setVisible (overflowX);
        verticalBar.setVisible (overflowY);

        // Limits go first because a scroll bar clamps its current range to them; the other way
        // round, the previous document's size would clamp the offset.
        horizontalBar.setRangeLimits (0.0, (double) docW, juce::dontSendNotification);
        verticalBar.setRangeLimits (0.0, (double) docH, juce::dontSendNotification);

        // With both bars showing, a 300 by 200 view has 290 by 190 visible, so the document's last
        // 10 pixels can be scrolled clear of the bars.
        horizontalBar.setCurrentRange ((double) scrollX, (double) (viewW - (overflowY ? barSize : 0)), juce::sendNotificationAsync);
        verticalBar.setCurrentRange ((double) scrollY, (double) (viewH - (overflowX ? barSize : 0)), juce::sendNotificationAsync);

        horizontalBar.setBounds (0, viewH - barSize, viewW - (overflowY ? barSize : 0), barSize);
        verticalBar.setBounds (viewW - barSize, 0, barSize, viewH - (overflowX ? barSize : 0));
    }

    void refresh()
    {
        updateLayout();
        owner.repaint();
    }

    // WebPage::ViewClient
    void pageAboutToLoad (const juce::String&) override {}

    void pageChanged() override
    {
        scrollX = scrollY = 0;
        refresh();
    }

    juce::Component* getViewComponent() override { return &owner; }

    void detachPage() override
    {
        setPage (nullptr);
        owner.repaint();
    }

    // juce::ScrollBar::Listener
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override
    {
        // The start is cut to whole pixels, 120.7 becoming 120. Layout does not depend on the
        // offset, so a repaint is enough.
        if (bar == &verticalBar)
            scrollY = (int) newRangeStart;
        else
            scrollX = (int) newRangeStart;
        owner.repaint();
    }

    enum class Button
    {
        move,
        down,
        up
    };

    void forwardMouse (const juce::MouseEvent& e, Button button)
    {
        // A link handler may replace the page's document; this copy keeps the one in use alive.
        const auto doc = document();
        if (doc == nullptr)
            return;

        // From view to document coordinates: a click at y 30 with scrollY 200 lands at 230 in the
        // document.
        const auto x = e.getPosition().x + scrollX, y = e.getPosition().y + scrollY;
        litehtml::position::vector redrawBoxes;
        bool changed = false;

        const auto forwarded = guarded ([&]
                                        {
                                            switch (button)
                                            {
                                                case Button::move:
                                                    changed = doc->on_mouse_over (x, y, x, y, redrawBoxes);
                                                    break;
                                                case Button::down:
                                                    changed = doc->on_lbutton_down (x, y, x, y, redrawBoxes);
                                                    break;
                                                case Button::up:
                                                    changed = doc->on_lbutton_up (x, y, x, y, redrawBoxes);
                                                    break;
                                            } });
        if (! forwarded)
            return;

        // The collected boxes are not used: a change redoes the whole view. If the page holds
        // another document by now, the result concerns the old one and is ignored.
        if (changed && document() == doc)
            refresh();
    }

    void paint (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xff1a1a1a));

        auto* p = getPage();
        const auto doc = document();
        if (doc == nullptr)
            return;

        const int clipW = owner.getWidth() - (verticalBar.isVisible() ? verticalBar.getWidth() : 0);
        const int clipH = owner.getHeight() - (horizontalBar.isVisible() ? horizontalBar.getHeight() : 0);
        const litehtml::position clip (0, 0, clipW, clipH);

        // Taken before drawing, because el_input::draw stamps each control it places with the
        // context's paint serial and hideControlsNotPlaced compares the stamps with this value.
        const auto serial = p->getContext().nextPaint();
        {
            const Renderer::ScopedGraphics lend (renderer, g);
            if (! guarded ([&]
                           { doc->draw (reinterpret_cast<litehtml::uint_ptr> (&g), -scrollX, -scrollY, &clip); }))
                return;
        }
        hideControlsNotPlaced (serial);
    }

    /** Runs a layout or a drawing of the document through its page, which drops the document
        when litehtml throws; the scroll bars go with it. */
    template <typename Work>
    bool guarded (Work&& work)
    {
        // Needs an attached page; callers check document() first, which is null without one.
        if (getPage()->runGuarded (std::forward<Work> (work)))
            return true;

        horizontalBar.setVisible (false);
        verticalBar.setVisible (false);
        return false;
    }

    /** litehtml skips elements outside the clip, so their controls would stay where they were. */
    void hideControlsNotPlaced (int serial)
    {
        // Children without the property, such as the scroll bars, are left alone. A control
        // stamped by an earlier paint, or still at its starting -1, is hidden.
        for (auto* child : owner.getChildren())
            if (const auto* placed = child->getProperties().getVarPointer (el_input::placedInPaint))
                if ((int) *placed != serial)
                    child->setVisible (false);
    }

    static constexpr int barSize = 10;

    WebView& owner;
    Renderer renderer;
    juce::WeakReference<WebPage> page;
    juce::ScrollBar verticalBar { true };
    juce::ScrollBar horizontalBar { false };
    int scrollX = 0, scrollY = 0;
};

WebView::WebView() : impl (std::make_unique<Impl> (*this)) {}

WebView::~WebView()
{
    // Done while the component is still whole, since Impl's destructor detaches the page and takes
    // the bars out of this component.
    impl.reset();
}

void WebView::setPage (WebPage* page) { impl->setPage (page); }
WebPage* WebView::getPage() const { return impl->getPage(); }
Renderer& WebView::getRenderer() { return impl->renderer; }
juce::ScrollBar& WebView::getVerticalScrollBar() { return impl->verticalBar; }
juce::ScrollBar& WebView::getHorizontalScrollBar() { return impl->horizontalBar; }
juce::Point<int> WebView::getScrollPosition() const { return { impl->scrollX, impl->scrollY }; }

void WebView::mouseMove (const juce::MouseEvent& e) { impl->forwardMouse (e, Impl::Button::move); }
void WebView::mouseDown (const juce::MouseEvent& e) { impl->forwardMouse (e, Impl::Button::down); }
void WebView::mouseUp (const juce::MouseEvent& e) { impl->forwardMouse (e, Impl::Button::up); }

void WebView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (impl->verticalBar.isVisible())
        impl->verticalBar.mouseWheelMove (e, wheel);
    if (impl->horizontalBar.isVisible())
        impl->horizontalBar.mouseWheelMove (e, wheel);
}

void WebView::paint (juce::Graphics& g) { impl->paint (g); }
void WebView::resized() { impl->updateLayout(); }
} // namespace juce_litehtml
