#include "app/catalog/ProductTile.h"

#include "app/AppTrace.h"
#include "app/ImageLibrary.h"
#include "app/catalog/TileImageCache.h"
#include "gui/look/ColourIds.h"
#include "gui/look/Fonts.h"
#include "gui/widgets/ProgressWheel.h"

#include <utility>

using kestro::gui::nearest;

namespace
{
/** Milliseconds of a clock that neither stops nor steps while the program runs. */
juce::int64 steadyNowMs()
{
    return (juce::int64) juce::Time::getMillisecondCounterHiRes();
}
} // namespace

//==============================================================================
ProductTile::RemoteImageComponent::RemoteImageComponent (ImageLibrary& lib) : library (lib)
{
    setInterceptsMouseClicks (false, false);
}

void ProductTile::RemoteImageComponent::setUrl (const juce::String& newUrl)
{
    if (newUrl == url)
        return;

    url = newUrl;
    repaint();
}

juce::Point<int> ProductTile::RemoteImageComponent::pixelSize (float scale) const
{
    return { juce::roundToInt ((float) getWidth() * scale), juce::roundToInt ((float) getHeight() * scale) };
}

void ProductTile::RemoteImageComponent::paint (juce::Graphics& g)
{
    // The fallback (or the copy at another size) is drawn until the library repaints this with
    // the copy of this size: the window never waits for a decode.
    paintedScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto picture = library.getTilePicture (url, pixelSize (paintedScale), this);

    if (picture.isValid())
        g.drawImage (picture, 0, 0, getWidth(), getHeight(), 0, 0, picture.getWidth(), picture.getHeight());
}

void ProductTile::RemoteImageComponent::resized()
{
    // A tile is laid out before it is shown: its picture is decoded ahead.
    if (url.isNotEmpty() && ! getLocalBounds().isEmpty())
        library.prepareTilePicture (url, pixelSize (paintedScale > 0.0f ? paintedScale : (float) juce::Component::getApproximateScaleFactorForComponent (this)));
}

//==============================================================================
ProductTile::ProductTile (ImageLibrary& library) : imageLibrary (library), image (library)
{
    addAndMakeVisible (image);
    addAndMakeVisible (message);
    addAndMakeVisible (mainButton);
    addAndMakeVisible (moreButton);
    addChildComponent (selectButton);

    message.setColour (kestro::gui::kestro_textboxComponent_textColourId, juce::Colour (0xff333333));
    message.setJustification (juce::Justification::topLeft);

    selectButton.onClick = [this]
    {
        if (onSelectionToggled)
            onSelectionToggled (*this);
    };
    mainButton.onClick = [this]
    { mainButtonClicked(); };
    mainButton.addMouseListener (this, false);
    moreButton.onClick = [this]
    { showMenu(); };
}

ProductTile::~ProductTile() = default;

std::optional<ProductAction> ProductTile::mainActionFor (const ProductTileState& s)
{
    switch (s.status)
    {
        case ProductTileState::available:
        case ProductTileState::readyToInstall:
        case ProductTileState::update:
            return ProductAction::install;
        case ProductTileState::queued:
        case ProductTileState::downloading:
        case ProductTileState::installing:
            return ProductAction::cancel;
        case ProductTileState::repair:
            return ProductAction::resolveMissingContent;
        case ProductTileState::notOwned:
            return s.product.isInstrument() ? ProductAction::getDemo : ProductAction::openProductPage;
        default:
            return std::nullopt;
    }
}

void ProductTile::mainButtonClicked()
{
    if (std::exchange (pressIgnored, false))
        return;

    const auto action = mainActionFor (state);

    if (! action.has_value() || (*action == ProductAction::resolveMissingContent && ! mainButton.isEnabled()))
        return;

    takenPressAt = pressAt;

    if (onAction)
        onAction (*this, *action);
}

void ProductTile::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != &mainButton)
        return;

    // Each comparison within one clock: presses by the events' own times, the change by when
    // the press arrived here, which the display server's clock can't tell after a suspend or a
    // step of the wall clock.
    const auto doubleClickMs = (juce::int64) juce::MouseEvent::getDoubleClickTimeout();
    pressAt = e.eventTime.toMilliseconds();
    pressIgnored = pressAt - takenPressAt < doubleClickMs || steadyNowMs() < actionChangedAt + doubleClickMs;
}

void ProductTile::mouseUp (const juce::MouseEvent& e)
{
    // The button has had its click (or none, released elsewhere): a later click from the
    // keyboard or the program is judged on its own.
    if (e.eventComponent == &mainButton)
        pressIgnored = false;
}

juce::PopupMenu ProductTile::buildMenu() const
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    const auto add = [&menu] (bool condition, ProductAction id, const char* text)
    {
        if (condition)
            menu.addItem ((int) id, text, true, false);
    };

    add (state.canAdvancedInstall, ProductAction::advancedInstall, "Advanced install");
    add (state.canDeleteDownload, ProductAction::deleteDownload, "Delete download");
    add (state.hasReleaseNotes, ProductAction::viewReleaseNotes, "View release notes");
    add (state.canUninstall, ProductAction::uninstall, "Uninstall");
    add (state.status == ProductTileState::installed, ProductAction::reinstall, "Reinstall");
    add (state.canDownload, ProductAction::download, "Download");
    add (state.canLocateContent, ProductAction::locateContent, "Locate content");
    add (state.canShowContentLocation, ProductAction::contentLocation, "Content location");
    return menu;
}

void ProductTile::showMenu()
{
    juce::Component::SafePointer<ProductTile> safeThis (this);
    buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&moreButton).withStandardItemHeight (25), [safeThis] (int result)
                               {
        if (safeThis != nullptr && result >= (int) ProductAction::reinstall && result <= (int) ProductAction::contentLocation && safeThis->onAction)
            safeThis->onAction (*safeThis, (ProductAction) result); });
}

void ProductTile::setState (const ProductTileState& newState)
{
    // A refresh hands every tile its state: one that did not change has nothing to show.
    if (newState == state && hasState)
        return;

    const auto hadState = std::exchange (hasState, true);

    if (newState.product.id != state.product.id || newState.status != state.status)
        appTrace ("tile " + juce::String (newState.product.id) + " " + ProductTileState::statusName (newState.status));

    const auto retitled = newState.product.title != state.product.title;

    if (hadState && mainActionFor (newState) != mainActionFor (state))
        actionChangedAt = steadyNowMs();

    state = newState;

    if (retitled)
        shapedTitle.reset();

    image.setUrl (state.product.tileImage);

    // A progress tick changes the text and nothing else: only the text is drawn again.
    if (message.getText() != state.statusText)
        message.setText (state.statusText);

    mainButton.setButtonText (state.buttonText.isEmpty() ? juce::String ("Download") : state.buttonText);
    mainButton.setEnabled (state.buttonEnabled);

    // The same conditions as the menu's items, without building a menu per tile on every refresh.
    const auto hasItem = state.canAdvancedInstall || state.canDeleteDownload || state.hasReleaseNotes || state.canUninstall || state.status == ProductTileState::installed
                         || state.canDownload || state.canLocateContent || state.canShowContentLocation;
    moreButton.setEnabled (hasItem);

    if (state.status == ProductTileState::installing || state.status == ProductTileState::uninstalling)
    {
        // Kept while the job runs, so a progress tick does not start the wheel over.
        if (wheel == nullptr)
        {
            wheel = std::make_unique<kestro::gui::ProgressWheel>();
            addChildComponent (*wheel);
            placeWheel();
            updateChildrenVisibility();
        }
    }
    else
    {
        wheel.reset();
    }

    if (multiSelect)
        setMultiSelect (true, ! ProductTileState::isBusyStatus (state.status));

    mainButton.setColour (kestro::gui::kestro_textButton_outlineColourId, state.buttonColour);
    mainButton.setColour (kestro::gui::kestro_textButton_hoverOutlineColourId, juce::Colours::black);

    // The children repaint themselves when they change; the tile itself draws only the title,
    // and lays its children out when it is drawn.
    if (retitled || layoutPending)
        repaint();
}

void ProductTile::setViewMode (ViewMode newMode)
{
    if (newMode == viewMode)
        return;

    viewMode = newMode;
    resized();
    repaint();
}

void ProductTile::setMultiSelect (bool shouldMultiSelect, bool selectable)
{
    const auto newVisible = shouldMultiSelect && selectable;

    // Called for every tile on each refresh: a tile whose mode did not change is not laid out again.
    if (shouldMultiSelect == multiSelect && newVisible == selectionVisible)
        return;

    multiSelect = shouldMultiSelect;
    selectionVisible = newVisible;

    if (selectionVisible)
        selectButton.toFront (false);

    updateChildrenVisibility();
    resized();
}

void ProductTile::setSelected (bool shouldBeSelected)
{
    selectButton.setToggleState (shouldBeSelected, juce::dontSendNotification);
}

void ProductTile::setLayoutDeferred (bool shouldDefer)
{
    layoutDeferred = shouldDefer;

    if (! layoutDeferred && layoutPending)
        layOut();
}

void ProductTile::layOutIfPending()
{
    if (layoutPending)
        layOut();
}

void ProductTile::prepareText()
{
    layOutIfPending();

    if (shapedTitle == nullptr && ! titleArea.isEmpty())
    {
        shapedTitle = std::make_unique<juce::GlyphArrangement>();
        shapedTitle->addFittedText (titleFont(), state.product.title, (float) titleArea.getX(), (float) titleArea.getY(), (float) titleArea.getWidth(), (float) titleArea.getHeight(), juce::Justification::centredLeft, 1, 1.0f);
    }

    // Kept by the text box itself, as its paint would.
    if (message.getWidth() > 0)
        message.getTextHeight (message.getWidth());
}

void ProductTile::releaseText()
{
    shapedTitle.reset();
}

void ProductTile::drawAhead (TileImagePool& pool)
{
    // A tile the view's background shows through can't be kept apart from what lies under it.
    if (! findColour (juce::ResizableWindow::backgroundColourId).isOpaque())
    {
        releaseDrawing();
        return;
    }

    if (drawing == nullptr)
    {
        setOpaque (true); // it fills the view's background itself
        setCachedComponentImage (drawing = std::make_unique<TileImageCache> (*this, pool).release()); // owned by the component
    }

    drawing->drawAhead();
}

bool ProductTile::isDrawnAhead() const
{
    return drawing != nullptr && drawing->isDrawn();
}

void ProductTile::releaseDrawing()
{
    // Painted as before from here on: on the view's background, which it no longer fills.
    if (drawing != nullptr)
    {
        drawing = nullptr;
        setCachedComponentImage (nullptr);
        setOpaque (false);
    }
}

void ProductTile::lookAndFeelChanged()
{
    // Another background: repainted with it (the drawing is marked for that), or, see-through,
    // painted over the view's again and no longer kept.
    if (! findColour (juce::ResizableWindow::backgroundColourId).isOpaque())
        releaseDrawing();
}

juce::Font ProductTile::titleFont() const
{
    const auto share = viewMode == grid ? 0.6f : 0.75f;
    return kestro::gui::getDisplayFont().withHeight ((float) titleArea.getHeight() * share);
}

void ProductTile::updateChildrenVisibility()
{
    // Hidden while their layout waits: placing a hidden child is free, while placing a showing
    // one asks the display server whether the window is minimised, on every move.
    const auto shown = ! layoutPending;
    image.setVisible (shown);
    message.setVisible (shown);
    mainButton.setVisible (shown && ! selectionVisible);
    moreButton.setVisible (shown && ! selectionVisible);
    selectButton.setVisible (shown && selectionVisible);

    if (wheel != nullptr)
        wheel->setVisible (shown);
}

void ProductTile::paint (juce::Graphics& g)
{
    // The children are painted after this, in the places given here.
    if (layoutPending)
        layOut();

    // The view's background, so that the tile's drawing can be kept on its own.
    if (isOpaque())
        g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));

    if (! g.clipRegionIntersects (titleArea))
        return;

    g.setColour (getLookAndFeel().findColour (kestro::gui::kestro_productTile_textColourId));

    if (shapedTitle != nullptr)
    {
        shapedTitle->draw (g);
        return;
    }

    // Not prepared (a jump past the tiles prepared ahead): shaped here, through the graphics
    // context's own cache of shaped texts rather than kept in the tile, as the catalog has
    // thousands of tiles.
    g.setFont (titleFont());
    g.drawFittedText (state.product.title, titleArea, juce::Justification::centredLeft, 1, 1.0f);
}

void ProductTile::resized()
{
    if (layoutDeferred)
    {
        layoutPending = true;
        updateChildrenVisibility();
    }
    else
    {
        layOut();
    }
}

juce::Component* ProductTile::getWheel()
{
    return laidOut().wheel.get();
}

ProductTile& ProductTile::laidOut()
{
    if (layoutPending)
        layOut();

    return *this;
}

void ProductTile::layOut()
{
    layoutPending = false;
    shapedTitle.reset(); // the title's area may have moved

    if (viewMode == grid)
        layOutGrid();
    else
        layOutList();

    placeWheel();
    updateChildrenVisibility();
}

void ProductTile::layOutGrid()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto base = std::min (0.14f * (float) h, 36.0f);
    const auto a = nearest (base);
    const auto btnW = nearest (std::min (base * 11.0f / 3.0f, 132.0f));
    const auto gap = nearest (0.03f * (float) w);
    const auto infoH = std::min (nearest (0.33f * (float) h), h);
    const auto imageH = h - infoH;
    const auto titleH = std::min (nearest (0.55f * (float) infoH), infoH);

    infoArea = { 0, imageH + titleH, w, infoH - titleH };
    titleArea = { 0, imageH, w, titleH };
    image.setBounds (0, 0, w, imageH);
    message.setFontHeight ((float) a * 0.45f);

    // Three items at most: the flex box is cheap here and gives exactly the row the design asks for.
    juce::FlexBox box (juce::FlexBox::Direction::row, juce::FlexBox::Wrap::noWrap, juce::FlexBox::AlignContent::stretch, juce::FlexBox::AlignItems::center, juce::FlexBox::JustifyContent::flexEnd);
    box.items.add (juce::FlexItem (message).withFlex (1.0f).withHeight ((float) a).withMargin ({ 0, (float) gap, 0, 0 }));

    if (selectionVisible)
    {
        const auto side = (float) std::max (a, nearest (0.85 * a));
        box.items.add (juce::FlexItem (selectButton).withWidth (side).withHeight (side));
    }
    else
    {
        box.items.add (juce::FlexItem (mainButton).withWidth ((float) btnW).withHeight ((float) a).withMargin ({ 0, (float) gap, 0, 0 }));
        box.items.add (juce::FlexItem (moreButton).withWidth ((float) a).withHeight ((float) a));
    }

    box.performLayout (infoArea);
}

void ProductTile::layOutList()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto m = std::max (w, 0);
    const auto o = std::max (h - 10, 0);
    const auto gap = std::max (nearest (0.02f * (float) w), 8);
    const auto imageW = std::min ((int) ((float) o * 1.75f), m);

    image.setBounds (0, 5, imageW, o);

    const auto g1 = std::min (gap, m - imageW);
    const auto textX = imageW + g1;
    const auto rest = m - imageW - g1;

    const auto base = std::min (0.5f * (float) o, 36.0f);
    const auto a = nearest (base);
    const auto btnW = nearest (std::min (base * 11.0f / 3.0f, 132.0f));
    const auto side = std::max (a, nearest (0.85 * a));

    auto controlsW = selectionVisible ? side : gap + btnW + a;
    controlsW = std::min (controlsW, rest);
    const auto left = rest - controlsW;
    const auto textW = left - std::min (gap, left);

    juce::FlexBox box (juce::FlexBox::Direction::row, juce::FlexBox::Wrap::noWrap, juce::FlexBox::AlignContent::stretch, juce::FlexBox::AlignItems::center, juce::FlexBox::JustifyContent::flexEnd);

    if (selectionVisible)
    {
        box.items.add (juce::FlexItem (selectButton).withWidth ((float) side).withHeight ((float) side));
    }
    else
    {
        box.items.add (juce::FlexItem (mainButton).withWidth ((float) btnW).withHeight ((float) a).withMargin ({ 0, (float) gap, 0, 0 }));
        box.items.add (juce::FlexItem (moreButton).withWidth ((float) a).withHeight ((float) a));
    }

    box.performLayout (juce::Rectangle<int> (m - controlsW, 5, controlsW, o));

    const auto hh = std::max (h, 1);
    const auto titleH0 = nearest (0.38 * hh);
    const auto msgH = nearest (0.2 * hh);
    message.setFontHeight ((float) msgH * 0.75f);

    int y = 5, avail = o, width = textW;

    if (o > titleH0 + msgH)
    {
        const auto pad = (o - titleH0 - msgH) / 2;
        y = 5 + pad;
        avail = std::max (o - 2 * pad, 0);
        width = std::max (textW, 0);
    }

    const auto titleH = std::min (titleH0, avail);
    titleArea = { textX, y, width, titleH };
    message.setBounds (textX, y + titleH, width, std::min (msgH, avail - titleH));
}

void ProductTile::placeWheel()
{
    if (wheel == nullptr)
        return;

    const auto b = moreButton.getBounds();
    const auto side = std::min (b.getWidth(), b.getHeight());
    wheel->setBounds (b.getX() + (b.getWidth() - side) / 2, b.getY() + (b.getHeight() - side) / 2, side, side);
}
