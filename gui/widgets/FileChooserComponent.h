#pragma once

#include "gui/widgets/DrawableButton.h"
#include "gui/widgets/TextEditor.h"

namespace kestro::gui
{
/** A read-only path field with a browse button at its right. A path too wide for the field keeps
    its beginning and ends in "..."; the tooltip holds the whole path. The owner sets the button's
    onClick. */
class FileChooserComponent : public juce::Component
{
public:
    FileChooserComponent (const juce::String& name, const void* svgData, size_t svgSize,
                          juce::Colour pressed, juce::Colour hover, juce::Colour normal);

    void setPath (const juce::String& newPath);
    const juce::String& getPath() const noexcept { return path; }

    /** Shows the path, cut to the field's text width. */
    void updateDisplayedPath();

    gui::TextEditor& getEditor() noexcept { return pathField; }
    DrawableButton& getBrowseButton() noexcept { return browseButton; }

    void resized() override;

private:
    gui::TextEditor pathField;
    DrawableButton browseButton { "button", juce::DrawableButton::ImageStretched };
    juce::String path;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileChooserComponent)
};
} // namespace kestro::gui
