#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <litehtml/litehtml.h>

namespace juce_litehtml
{
class WebContext;

/** A form input shown as a real control over the element's box on the view. The controls have no
    behaviour: nothing is submitted and nothing is read back into the document. */
class el_input : public litehtml::html_tag
{
public:
    el_input (const std::shared_ptr<litehtml::document>& doc, WebContext* context);
    ~el_input() override;

    void parse_attributes() override;
    void draw (litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override;

    juce::Component* getControl() const { return control; }

    /** Marks the controls on a view; the view hides those a paint did not place. */
    static const juce::Identifier placedInPaint;

private:
    WebContext* context;
    juce::Component* control = nullptr;
    std::unique_ptr<juce::TextEditor> textEditor;
    std::unique_ptr<juce::TextButton> submitButton;
    std::unique_ptr<juce::ToggleButton> checkBox;
};
} // namespace juce_litehtml
