/*
 * Turns an input element into a JUCE control laid over the element's box. parse_attributes picks
 * the control from the type, colours it from the page's styles and adds it to the context's view;
 * draw then paints nothing itself but moves the control to where the element falls in the current
 * paint. The element owns the control, and the view finds it again through the placedInPaint
 * property.
 */
#include "htmlview/el_input.h"

#include "htmlview/WebContext.h"

namespace juce_litehtml
{
const juce::Identifier el_input::placedInPaint { "htmlControlPlacedInPaint" };

el_input::el_input (const std::shared_ptr<litehtml::document>& doc, WebContext* c)
    : litehtml::html_tag (doc), context (c)
{
}

el_input::~el_input()
{
    // A JUCE component leaves its parent when destroyed, so the view is not left with a dead
    // child.
    checkBox.reset();
    submitButton.reset();
    textEditor.reset();
}

void el_input::parse_attributes()
{
    litehtml::html_tag::parse_attributes();

    const juce::String type = juce::String::fromUTF8 (get_attr ("type", ""));
    const auto* value = get_attr ("value");

    const auto doc = get_document();
    const auto textColour = get_color ("color", true, doc != nullptr ? doc->get_def_color() : litehtml::web_color (0, 0, 0));
    auto backgroundColour = get_color ("background-color", true, litehtml::web_color (255, 255, 255));
    // Null when the element has no background of its own; the colour read above then stays.
    if (const auto* own = get_background (true))
        backgroundColour = own->m_color;

    const auto toColour = [] (const litehtml::web_color& c)
    { return juce::Colour (c.red, c.green, c.blue, c.alpha); };
    const auto text = toColour (textColour), background = toColour (backgroundColour);
    // Every colour a control draws with comes from the page, so the control reads on the page
    // whatever look-and-feel it inherits.
    const auto frame = text.withMultipliedAlpha (0.45f);

    // A missing type reads as empty and becomes a text box. A type matched by no branch leaves
    // control null, and draw then does nothing.
    if (type.isEmpty() || type == "text" || type == "search")
    {
        textEditor = std::make_unique<juce::TextEditor>();
        // Before the text: an editor keeps the colour a text had when it was inserted.
        textEditor->setColour (juce::TextEditor::textColourId, text);
        textEditor->setColour (juce::TextEditor::backgroundColourId, background);
        textEditor->setColour (juce::TextEditor::outlineColourId, frame);
        textEditor->setColour (juce::TextEditor::focusedOutlineColourId, text);
        textEditor->setColour (juce::TextEditor::highlightColourId, text.withMultipliedAlpha (0.25f));
        textEditor->setColour (juce::CaretComponent::caretColourId, text);
        textEditor->setText (juce::String::fromUTF8 (value != nullptr ? value : ""), true);
        control = textEditor.get();
    }
    else if (type == "submit")
    {
        // Only a missing value gives the label "Submit"; an empty one gives an empty label.
        submitButton = std::make_unique<juce::TextButton> (value != nullptr ? juce::String::fromUTF8 (value) : juce::String ("Submit"));
        submitButton->setColour (juce::TextButton::textColourOnId, text);
        submitButton->setColour (juce::TextButton::textColourOffId, text);
        submitButton->setColour (juce::TextButton::buttonColourId, background);
        submitButton->setColour (juce::ComboBox::outlineColourId, frame);
        control = submitButton.get();
    }
    else if (type == "checkbox")
    {
        checkBox = std::make_unique<juce::ToggleButton> (juce::String::fromUTF8 (value != nullptr ? value : ""));
        checkBox->setColour (juce::ToggleButton::textColourId, text);
        checkBox->setColour (juce::ToggleButton::tickColourId, text);
        checkBox->setColour (juce::ToggleButton::tickDisabledColourId, frame);
        control = checkBox.get();
    }

    if (control != nullptr && context != nullptr && context->getView() != nullptr)
    {
        // The property marks this child as a page control for the view, and -1 stands for not yet
        // placed by a paint.
        control->getProperties().set (placedInPaint, -1);
        control->setVisible (true);
        context->getView()->addAndMakeVisible (control);
    }
}

void el_input::draw (litehtml::uint_ptr, int x, int y, const litehtml::position*)
{
    if (control == nullptr || context == nullptr)
        return;

    // x and y carry the offset of the enclosing box with the scroll already taken off: y -170 and
    // m_pos.y 190 put the control at 20.
    control->setBounds (x + m_pos.x, y + m_pos.y, m_pos.width, m_pos.height);
    // The stamp keeps the view from hiding the control after this paint; setVisible brings back
    // one that an earlier paint had hidden.
    control->getProperties().set (placedInPaint, context->getPaintSerial());
    control->setVisible (true);
}
} // namespace juce_litehtml
