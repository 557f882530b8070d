/*
 * Loads small HTML strings into a page shown by a view, then checks what the user would get:
 * scroll bars, pixels, hover, links and native controls. Most tests read either the view's state
 * or a snapshot of it. A snapshot counts for more than its pixels, because painting is also what
 * places the controls over their boxes. A scroll set through a bar reaches the view only once the
 * message loop has run, so tests pump before they look at the position. Other tests take page and
 * view apart in different orders, and the last one uses a renderer that throws on demand to see
 * the document dropped and the client told.
 */
#include "HtmlTestKit.h"
#include "htmlview/el_input.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

using namespace kestro::test::html;
using juce_litehtml::WebPage;

namespace
{
// The zero margin makes the document exactly w by h. With the default 8 px body margin the sizes
// in the tables below would no longer be the sizes the scroll bars see.
juce::String blockOf (int w, int h)
{
    return "<body style='margin:0'><div style='width:" + juce::String (w) + "px;height:" + juce::String (h) + "px'></div></body>";
}

// Each row is one combination of a document narrower or wider, shorter or taller, than the view. A
// bar that shows takes 10 px from the length of the other one, which is why a 300 x 900 document
// shortens the horizontal bounds to 390 although that bar is hidden.
TEST (WebView, ScrollBarsFollowTheDocumentSize)
{
    struct Case
    {
        int docW, docH;
        bool horizontal, vertical;
        // Bounds are compared for hidden bars too, so a bar has to be laid out even while it isn't
        // shown.
        juce::Rectangle<int> hBounds, vBounds;
        // The length each bar can show at once, in document pixels. The checks below cap it to the
        // document's size, since a bar's current range can't be longer than its whole range.
        double hLength, vLength;
    };
    // View 400 x 300; bars 10 px on the bottom and right edges, shortened to keep the corner free.
    const Case cases[] = {
        { 300, 200, false, false, { 0, 290, 400, 10 }, { 390, 0, 10, 300 }, 400, 300 },
        { 300, 900, false, true, { 0, 290, 390, 10 }, { 390, 0, 10, 300 }, 390, 300 },
        { 800, 200, true, false, { 0, 290, 400, 10 }, { 390, 0, 10, 290 }, 400, 200 },
        { 800, 900, true, true, { 0, 290, 390, 10 }, { 390, 0, 10, 290 }, 390, 290 },
    };

    for (const auto& c : cases)
    {
        ViewAndPage vp;
        vp.page->loadFromString (blockOf (c.docW, c.docH));
        auto& h = vp.view.getHorizontalScrollBar();
        auto& v = vp.view.getVerticalScrollBar();

        EXPECT_EQ (h.isVisible(), c.horizontal) << c.docW << "x" << c.docH;
        EXPECT_EQ (v.isVisible(), c.vertical) << c.docW << "x" << c.docH;
        EXPECT_EQ (h.getBounds(), c.hBounds) << c.docW << "x" << c.docH;
        EXPECT_EQ (v.getBounds(), c.vBounds) << c.docW << "x" << c.docH;
        // The document counts as at least as wide as the view, hence the 400. Row one gives min
        // (400, max (300, 400)) = 400, and the last row min (390, 800) = 390.
        EXPECT_EQ (h.getCurrentRangeSize(), std::min (c.hLength, (double) std::max (c.docW, 400))) << c.docW << "x" << c.docH;
        // Height has no such floor: the 200 px high document in row one gives min (300, 200) =
        // 200, while the 900 px one in row two gives the full 300.
        EXPECT_EQ (v.getCurrentRangeSize(), std::min (c.vLength, (double) c.docH)) << c.docW << "x" << c.docH;

        const auto shot = vp.snapshot();
        // The corner is the square from (390, 290) to (399, 299), and this point is its middle.
        // The same colour is expected with no bar, one bar or both.
        EXPECT_EQ (shot.getPixelAt (395, 295), juce::Colour (0xff1a1a1a)) << "the corner is never covered";
    }
}

// Red covers document y 0 to 99 and blue all below it. The view's pixel at y 50 therefore shows
// document y 50, red, at the top, and y 150, blue, after scrolling by 100.
TEST (WebView, ScrollingMovesThePaintAndAReloadStartsAtTheTop)
{
    ViewAndPage vp;
    const juce::String page = "<body style='margin:0'><div style='height:100px;background-color:#ff0000'></div>"
                              "<div style='height:900px;background-color:#0000ff'></div></body>";
    vp.page->loadFromString (page);

    EXPECT_TRUE (closeTo (vp.snapshot().getPixelAt (50, 50), juce::Colours::red));
    vp.view.getVerticalScrollBar().setCurrentRangeStart (100.0);
    // The bar tells its listeners asynchronously, so the view still has its old position right
    // after the call above. Running into the limit isn't reported here; the expectation that
    // follows fails instead.
    kestro::test::pumpUntil ([&]
                             { return vp.view.getScrollPosition().y == 100; },
                             2000);
    EXPECT_EQ (vp.view.getScrollPosition(), juce::Point<int> (0, 100));
    EXPECT_TRUE (closeTo (vp.snapshot().getPixelAt (50, 50), juce::Colours::blue));

    vp.page->loadFromString (page);
    // Checked at once and again after pumping, because a scroll message still queued from the
    // first document could bring the old position back a moment later.
    EXPECT_EQ (vp.view.getScrollPosition(), juce::Point<int> (0, 0));
    kestro::test::pumpFor (50);
    EXPECT_EQ (vp.view.getScrollPosition(), juce::Point<int> (0, 0));
    EXPECT_TRUE (closeTo (vp.snapshot().getPixelAt (50, 50), juce::Colours::red));
}

// The hover box lies at document y 200 to 249. Scrolled by 180 it appears at view y 20 to 69, so a
// mouse at view y 40 is at document y 220, inside it. If the scroll position weren't added, y 40
// would hit the plain block above and the colour would stay blue.
TEST (WebView, MouseMovesReachTheDocumentAtTheScrolledPosition)
{
    ViewAndPage vp;
    vp.page->loadFromString ("<style>div.t{height:50px;background-color:#0000ff} div.t:hover{background-color:#00ff00}</style>"
                             "<body style='margin:0'><div style='height:200px'></div><div class=t></div>"
                             "<div style='height:900px'></div></body>");
    vp.view.getVerticalScrollBar().setCurrentRangeStart (180.0);
    kestro::test::pumpUntil ([&]
                             { return vp.view.getScrollPosition().y == 180; },
                             2000);

    // Blue is confirmed first, so that lime afterwards can only come from the mouse move.
    EXPECT_TRUE (closeTo (vp.snapshot().getPixelAt (50, 40), juce::Colours::blue));
    vp.view.mouseMove (mouseAt (vp.view, 50, 40));
    EXPECT_TRUE (closeTo (vp.snapshot().getPixelAt (50, 40), juce::Colours::lime)) << "hover seen at document y 220";
    EXPECT_EQ (vp.view.getScrollPosition().y, 180) << "a refresh keeps the scroll position";
}

// Whether a layout took place is read from the document's height. The test lays the page out at a
// width the view would not use, moves the mouse, and sees whether the height is still the one from
// that narrow layout.
TEST (WebView, AMouseMoveLaysThePageOutAgainOnlyWhenItChangesAStyle)
{
    const struct
    {
        const char* name;
        const char* style;
        // True where the move changes a style, even one that can't alter any size: the last row
        // only takes a text colour away from the box left.
        bool laidOutAgain;
    } rows[] = {
        { "no hover rule", "", false },
        { "floats and no hover rule", "div{float:left;width:40px}", false },
        { "a hover rule on another element", "div.c:hover{color:#ff0000}", false },
        { "a hover rule on the box entered", "div.b:hover{padding-top:30px}", true },
        { "a hover rule on the box left", "div.a:hover{color:#ff0000}", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ViewAndPage vp (400, 300);
        vp.page->loadFromString (juce::String ("<style>div{height:20px}") + row.style
                                 + "</style><body style='margin:0'><div class=a></div><div class=b></div><p style='clear:both'>"
                                 + juce::String::repeatedString ("words that wrap ", 40) + "</p><div class=c></div></body>");
        // The hover is put on the first box before the narrow layout, so that a new layout seen
        // below is due to the second move alone.
        vp.view.mouseMove (mouseAt (vp.view, 10, 5)); // over a

        // A layout at another width that only a new layout at the view's width undoes.
        const auto doc = vp.page->getDocument();
        // At 100 px the long paragraph wraps into many more lines than at 400 px, which makes the
        // two heights easy to tell apart.
        doc->render (100);
        const auto narrowHeight = doc->height();

        vp.view.mouseMove (mouseAt (vp.view, 10, 25)); // from a to b
        // An unchanged height means no new layout. In the colour-only row nothing but a layout at
        // the view's width can change it; the padding row would grow by 30 px as well.
        EXPECT_EQ (doc->height() != narrowHeight, row.laidOutAgain);
    }
}

// Gives one fixed answer to every navigation and records the URLs it was asked about, so a test
// can check both the outcome and what the client was told.
struct NavigationClient : WebPage::Client
{
    explicit NavigationClient (bool answer) : allow (answer) {}
    bool shouldNavigate (const juce::URL& url) override
    {
        // Passing true keeps query parameters in the text, so a URL that differs only there would
        // not compare equal.
        asked.add (url.toString (true));
        return allow;
    }
    // Resources are let through whatever the navigation answer is, so the modes of the test differ
    // in one thing only.
    bool shouldLoadResource (const juce::URL&) override { return true; }
    bool allow;
    juce::StringArray asked;
};

// A missing client counts as consent. Modes 0 and 2 must end on the linked page, and mode 1 must
// keep the document it had.
TEST (WebView, LinksAreFollowedWithoutAClientOrWhenItAgrees)
{
    const juce::String page = "<body style='margin:0'><a href='page.html' style='display:block;height:40px'>Next</a></body>";

    for (const int mode : { 0, 1, 2 }) // no client, client says no, client says yes
    {
        ViewAndPage vp;
        NavigationClient client (mode == 2);
        if (mode != 0)
            vp.page->setClient (&client);

        vp.page->getLoader().setBaseURL (juce::URL ("res://notes/"));
        vp.page->loadFromString (page);
        const auto before = vp.page->getDocument();

        // The link's page is local, so it replaces the document inside the click's own handler.
        click (vp.view, 20, 10);

        const bool followed = mode != 1;
        // The starting page has no element with this id, so finding one shows that the linked page
        // was loaded, not just that something was replaced.
        EXPECT_EQ (find (*vp.page, "#linked") != nullptr, followed) << mode;
        EXPECT_EQ (vp.page->getDocument() == before, ! followed) << mode;
        if (mode != 0)
        {
            // The list has to match as a whole: one question for one click, in the refused case as
            // well as the agreed one.
            EXPECT_EQ (client.asked, juce::StringArray ("res://notes/page.html")) << mode;
        }
    }
}

// A page needs its view to make a document, so a load while detached leaves none. The same string
// is loaded again after attaching, and only then is there something to show.
TEST (WebView, PagesLoadOnlyWhileAttached)
{
    ViewAndPage vp;
    vp.view.setPage (nullptr);
    vp.page->loadFromString ("<p>x</p>");
    EXPECT_EQ (vp.page->getDocument(), nullptr);

    vp.view.setPage (vp.page.get());
    vp.page->loadFromString ("<p>x</p>");
    EXPECT_NE (vp.page->getDocument(), nullptr);
}

// Destroys the view first in one block and the page first in the other. Whichever goes first has
// to clear the other's pointer to it, as the survivor is used again afterwards.
TEST (WebView, EitherSideMayGoFirst)
{
    {
        auto view = std::make_unique<juce_litehtml::WebView>();
        WebPage page;
        // This page is built by hand, so it is given the test resources itself; the image in the
        // markup comes from them.
        page.getLoader().setResourceLookup (lookupTestResource);
        view->setSize (200, 100);
        view->setPage (&page);
        // Text, an input and an image give the document fonts, a child control and picture data to
        // let go of when the view is destroyed.
        page.loadFromString ("<p>text <input value=a> <img src='res://red.png'></p>");
        view.reset(); // the view detaches the page and its document goes while the renderer lives
        EXPECT_EQ (page.getDocument(), nullptr);
        // The page must now act like one never attached. A pointer left to the destroyed view
        // would be used by this load.
        page.loadFromString ("<p>y</p>");
        EXPECT_EQ (page.getDocument(), nullptr);
    }
    {
        juce_litehtml::WebView view;
        auto page = std::make_unique<WebPage>();
        view.setSize (200, 100);
        // The view is declared outside the pointer, so the page can be destroyed while the view
        // still stands.
        view.setPage (page.get());
        page->loadFromString ("<p>text <input value=a></p>");
        page.reset();
        EXPECT_EQ (view.getPage(), nullptr);
        EXPECT_EQ (view.getRenderer().getContext(), nullptr) << "no pointer into the page is left";
        EXPECT_EQ (view.getNumChildComponents(), 2) << "only the scroll bars are left";
        view.createComponentSnapshot (view.getLocalBounds()); // paints without a page
    }
}

// Attaching to a second view is enough to move a page; the caller doesn't detach it from the
// first.
TEST (WebView, APageAttachedToASecondViewLeavesTheFirst)
{
    WebPage page;
    juce_litehtml::WebView first, second;
    first.setSize (200, 100);
    second.setSize (200, 100);

    first.setPage (&page);
    page.loadFromString ("<p>on the first</p>");
    second.setPage (&page);

    EXPECT_EQ (first.getPage(), nullptr);
    EXPECT_EQ (first.getRenderer().getContext(), nullptr);
    EXPECT_EQ (second.getPage(), &page);

    // A load after the move shows that the page works with its new view and wasn't merely unhooked
    // from the old one.
    page.loadFromString ("<p>on the second</p>");
    ASSERT_NE (page.getDocument(), nullptr);
    first.createComponentSnapshot (first.getLocalBounds()); // paints without a page

    // The first view has no page by now. Clearing it again must not reach the page through a stale
    // pointer and detach it from the second.
    first.setPage (nullptr);
    EXPECT_EQ (second.getPage(), &page) << "detaching a view that no longer shows the page leaves it alone";
}

// Covers which input types get a control, its text and colours, its place over the box, how it
// follows scrolling, and its removal with the document.
TEST (WebView, InputsBecomeControlsPlacedOverTheirBoxes)
{
    ViewAndPage vp (400, 300);
    // Red on navy is far from the default colours, so a control that took its colours from the
    // page would be noticed below.
    vp.page->loadFromString ("<body style='margin:0;color:#ff0000;background-color:#000080'>"
                             "<input id=plain value=hello><br><input id=search type=search value=find><br>"
                             "<input id=submit type=submit><br><input id=go type=submit value=Go><br>"
                             "<input id=check type=checkbox value=Agree><br><input id=radio type=radio value=r><br>"
                             "<div style='height:900px'></div><input id=far value=below></body>");
    // Needed before bounds are compared, since it is the paint that moves the controls to their
    // boxes.
    vp.snapshot();

    struct Case
    {
        const char* selector;
        // An empty kind means that no control is expected.
        const char* kind;
        const char* text;
    };
    // A submit input without a value is labelled "Submit", one with a value keeps it. A radio
    // input gets no control at all.
    const Case cases[] = {
        { "#plain", "editor", "hello" },
        { "#search", "editor", "find" },
        { "#submit", "button", "Submit" },
        { "#go", "button", "Go" },
        { "#check", "toggle", "Agree" },
        { "#radio", "", "" },
    };

    for (const auto& c : cases)
    {
        const auto element = std::dynamic_pointer_cast<juce_litehtml::el_input> (find (*vp.page, c.selector));
        ASSERT_NE (element, nullptr) << c.selector;
        auto* control = element->getControl();

        if (juce::String (c.kind).isEmpty())
        {
            EXPECT_EQ (control, nullptr) << c.selector;
            continue;
        }

        ASSERT_NE (control, nullptr) << c.selector;
        EXPECT_EQ (control->getParentComponent(), &vp.view) << c.selector;
        EXPECT_TRUE (control->isVisible()) << c.selector;
        // Placements are in document coordinates. They equal the control's bounds in the view here
        // because nothing has been scrolled yet.
        const auto placement = element->get_placement();
        EXPECT_EQ (control->getBounds(), juce::Rectangle<int> (placement.x, placement.y, placement.width, placement.height)) << c.selector;

        // The class found picks the branch, and the branch then checks the row's kind. An editor
        // made for #go would enter this one and fail on "button".
        if (auto* editor = dynamic_cast<juce::TextEditor*> (control))
        {
            EXPECT_STREQ (c.kind, "editor");
            EXPECT_EQ (editor->getText(), c.text);
            // Controls are made before the page's own styles apply, so they get the defaults.
            EXPECT_EQ (editor->findColour (juce::TextEditor::textColourId), juce::Colour (0xff000000));
            EXPECT_EQ (editor->findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xffffffff));
        }
        else if (auto* toggle = dynamic_cast<juce::ToggleButton*> (control))
        {
            EXPECT_STREQ (c.kind, "toggle");
            EXPECT_EQ (toggle->getButtonText(), c.text);
        }
        else if (auto* button = dynamic_cast<juce::TextButton*> (control))
        {
            EXPECT_STREQ (c.kind, "button");
            EXPECT_EQ (button->getButtonText(), c.text);
            EXPECT_EQ (button->findColour (juce::TextButton::textColourOnId), juce::Colour (0xff000000));
        }
    }

    // The visible flag alone doesn't tell, since a control scrolled away may keep it. The 10 px
    // taken off the right are the vertical bar's, so a control has to meet the area beside it.
    const auto showsInView = [&vp] (juce::Component* c)
    { return c->isVisible() && c->getBounds().intersects (vp.view.getLocalBounds().withTrimmedRight (10)); };

    auto* far = std::dynamic_pointer_cast<juce_litehtml::el_input> (find (*vp.page, "#far"))->getControl();
    EXPECT_FALSE (showsInView (far)) << "below the view";

    auto* plain = std::dynamic_pointer_cast<juce_litehtml::el_input> (find (*vp.page, "#plain"))->getControl();
    // Kept to compare against: after scrolling by 30 the control must sit exactly 30 px higher,
    // whatever height the rows have.
    const auto top = plain->getY();
    vp.view.getVerticalScrollBar().setCurrentRangeStart (30.0);
    kestro::test::pumpUntil ([&]
                             { return vp.view.getScrollPosition().y == 30; },
                             2000);
    // The scroll position has changed, but controls catch up only when the view paints, so y is
    // read after this.
    vp.snapshot();
    EXPECT_EQ (plain->getY(), top - 30) << "controls follow scrolling at the next paint";

    // At 800 the view shows document y 800 to 1099. #far comes after the 900 px block and falls
    // into that range, while #plain at the top is left behind.
    vp.view.getVerticalScrollBar().setCurrentRangeStart (800.0);
    kestro::test::pumpUntil ([&]
                             { return vp.view.getScrollPosition().y == 800; },
                             2000);
    vp.snapshot();
    EXPECT_FALSE (showsInView (plain)) << "scrolled out of the view";
    EXPECT_TRUE (showsInView (far));

    // The two children left are the scroll bars. Controls belong to their elements, so replacing
    // the document has to take them out of the view.
    vp.page->loadFromString ("<p>no inputs</p>");
    EXPECT_EQ (vp.view.getNumChildComponents(), 2) << "the old controls left with their elements";
}

// A renderer over a bare component, with no view, still loads a page with an input, but must not
// add the control to that component.
TEST (WebView, InputsWithoutAViewStayOffScreen)
{
    juce::Component container;
    juce_litehtml::Renderer renderer (container);
    WebPage page;
    // Without a view to do it, both directions are wired by hand: the page gets its container and
    // the renderer gets the page's context.
    page.setContainer (&renderer);
    renderer.setContext (&page.getContext());
    page.loadFromString ("<input value=x>");
    EXPECT_EQ (container.getNumChildComponents(), 0);
    page.releaseDocument();
}

TEST (DefaultStyleSheet, HidesHeadAndScriptsSetsTheBodyMarginAndListMarkers)
{
    ViewAndPage vp;
    vp.page->loadFromString ("<html><head><title>Title text</title><style>p{color:#000}</style></head><body>"
                             "<script>var hidden = 1;</script><div id=first style='height:10px'></div>"
                             "<ul><li id=u>one</li><li>two<ul><li id=nested>x</li></ul></li></ul><ol><li id=o>first</li></ol></body></html>");

    for (const auto* selector : { "head", "title", "script" })
    {
        const auto element = find (*vp.page, selector);
        // These elements must exist in the tree and be hidden by style. If they were dropped while
        // parsing, the display check would have nothing to look at.
        ASSERT_NE (element, nullptr) << selector;
        EXPECT_EQ (element->get_display(), litehtml::display_none) << selector;
    }

    // The script above takes no room, so this is the first box laid out, and its position is the
    // body's default margin of 8 px.
    const auto first = find (*vp.page, "#first")->get_placement();
    EXPECT_EQ (first.x, 8);
    EXPECT_EQ (first.y, 8);

    // The true lets a value inherited from the list count, not only one set on the item itself. A
    // list inside a list changes from disc to circle.
    EXPECT_STREQ (find (*vp.page, "#u")->get_style_property ("list-style-type", true), "disc");
    EXPECT_STREQ (find (*vp.page, "#nested")->get_style_property ("list-style-type", true), "circle");
    EXPECT_STREQ (find (*vp.page, "#o")->get_style_property ("list-style-type", true), "decimal");
    EXPECT_EQ (find (*vp.page, "#u")->get_display(), litehtml::display_list_item);

    const auto item = find (*vp.page, "#u")->get_placement();
    const auto shot = vp.snapshot();
    // The marker is drawn outside the item's box, so the 30 px strip to its left is searched. The
    // disc is small with soft edges, hence the wide tolerance and the low count.
    EXPECT_GT (countPixels (shot, { item.x - 30, item.y, 30, item.height }, juce::Colours::black, 100), 4) << "a disc left of the item";
}

// Writes a picture of a mixed page for a person to look at, and counts pixels as a coarse check
// that each part was drawn. The counts are lower bounds, so small differences in fonts don't
// matter.
TEST (WebView, SamplePageSnapshot)
{
    ViewAndPage vp (640, 480);
    vp.page->loadFromString (R"(<html><head><style>
        body { background-color: #ffffff; color: #202020; font-size: 15px; }
        h1 { color: #1a4d8f; }
        .box { border: 2px solid #cc3300; padding: 6px; margin: 8px 0; }
        td, th { border: 1px solid #444444; padding: 4px; }
        </style></head><body>
        <h1>Kestro sample page</h1>
        <p>Plain text with <b>bold</b>, <i>italic</i> and a <a href="page.html">link</a>.</p>
        <ul><li>First item</li><li>Second item</li></ul>
        <ol><li>Numbered</li><li>Again</li></ol>
        <table><tr><th>Name</th><th>Version</th></tr><tr><td>Corvane</td><td>1.2.0</td></tr></table>
        <div class="box"><img src="res://red.png" width="40" height="20"> An image in a bordered box.</div>
        <form><input id="t" value="Search text"> <input id="c" type="checkbox" value="Remember"> <input id="s" type="submit"></form>
        </body></html>)");

    vp.snapshot(); // the first paint places the controls; they lay themselves out on the message loop
    kestro::test::pumpFor (100);
    const auto shot = vp.snapshot();
    const auto file = snapshotFolder().getChildFile ("htmlview-sample-page.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // A JUCE file stream opens an existing file at its end, so without this a second run would
    // append its picture to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));

    // The image is 40 x 20 = 800 pixels; asking for more than 700 leaves room for blended edges.
    EXPECT_GT (countPixels (shot, shot.getBounds(), juce::Colours::red, 2), 700) << "the image";
    EXPECT_GT (countPixels (shot, shot.getBounds(), juce::Colour (0xffcc3300), 10), 100) << "the box's border";
    EXPECT_GT (countPixels (shot, shot.getBounds(), juce::Colour (0xff1a4d8f), 30), 50) << "the heading";

    for (const auto* id : { "#t", "#c", "#s" })
    {
        const auto* control = std::dynamic_pointer_cast<juce_litehtml::el_input> (find (*vp.page, id))->getControl();
        // Taking 3 px off each side keeps the control's outer frame from being counted as its
        // text.
        EXPECT_GT (countPixels (shot, control->getBounds().reduced (3), juce::Colours::black, 90), 10) << id << ": the control's text";
    }
}
} // namespace

namespace
{
/** A renderer whose text measure throws as litehtml's own code throws when memory runs out or a
    string passes its bound. */
struct ThrowingRenderer : juce_litehtml::Renderer
{
    using Renderer::Renderer;

    // The only override that knows mode 2, so the length error can come from measuring text and
    // from nowhere else.
    int text_width (const litehtml::tchar_t* text, litehtml::uint_ptr font) override
    {
        if (throwing == 1)
            throw std::bad_alloc();
        if (throwing == 2)
            throw std::length_error ("basic_string::_M_create");
        return Renderer::text_width (text, font);
    }

    // Gives the resize case a second place to throw from: its page holds an img, which a later
    // layout has to measure.
    void get_image_size (const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override
    {
        if (throwing == 1)
            throw std::bad_alloc();
        Renderer::get_image_size (src, baseurl, sz);
    }

    void draw_text (litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font, litehtml::web_color colour, const litehtml::position& pos) override
    {
        if (throwing == 1)
            throw std::bad_alloc();
        Renderer::draw_text (hdc, text, font, colour, pos);
    }

    // 0 passes every call on to the real renderer, 1 throws bad_alloc from all three overrides,
    // and 2 throws length_error from the text measure. The test switches it between steps.
    int throwing = 0;
};

// Counting shows that a failure is reported once, where a flag would hide a second report.
struct FailureCounter : WebPage::Client
{
    void documentFailed() override { ++failures; }
    int failures = 0;
};

// Makes litehtml fail in a load, a resize and a paint. Each time the document must be gone, the
// exception must not reach the test, and the count must rise by one: 1, 2, 3.
TEST (WebView, WhatLitehtmlThrowsDropsTheDocumentAndTellsTheClient)
{
    // Outlives the page, whose documents hold its fonts.
    juce::Component rendererOwner;
    // Locals are destroyed in reverse order, so being declared before the page makes this go after
    // it, and the component it draws for goes last.
    ThrowingRenderer renderer (rendererOwner);
    ViewAndPage vp;
    renderer.setContext (&vp.page->getContext());
    vp.page->setContainer (&renderer);
    FailureCounter client;
    vp.page->setClient (&client);

    // Thrown while the new document is laid out: the load fails, the page stays empty.
    renderer.throwing = 2;
    EXPECT_FALSE (vp.page->loadFromString ("<p>Notes</p>"));
    EXPECT_EQ (vp.page->getDocument(), nullptr);
    EXPECT_EQ (client.failures, 1);

    renderer.throwing = 0;
    // The 400 words make the page taller than the view, so a vertical bar shows that can be seen
    // to vanish later. The img is there for the layout after the resize.
    EXPECT_TRUE (vp.page->loadFromString ("<p><img alt=x>" + juce::String::repeatedString ("Notes ", 400) + "</p>"));
    ASSERT_NE (vp.page->getDocument(), nullptr);
    EXPECT_TRUE (vp.view.getVerticalScrollBar().isVisible());

    // Thrown by a later layout (a resize), and by a drawing: each is caught where the view called in.
    renderer.throwing = 1;
    // Going from 400 to 300 px wide makes the view lay the document out again, this time with a
    // renderer that throws.
    vp.view.setSize (300, 300);
    EXPECT_EQ (vp.page->getDocument(), nullptr);
    // With the document gone there is nothing left to scroll, so the bar has to go too.
    EXPECT_FALSE (vp.view.getVerticalScrollBar().isVisible());
    EXPECT_EQ (client.failures, 2);

    renderer.throwing = 0;
    // The earlier failures must not leave the page unusable: a load with the same renderer and
    // client works again.
    ASSERT_TRUE (vp.page->loadFromString ("<p>Notes</p>"));
    renderer.throwing = 1;
    vp.snapshot();
    EXPECT_EQ (vp.page->getDocument(), nullptr);
    EXPECT_EQ (client.failures, 3);
}
} // namespace
