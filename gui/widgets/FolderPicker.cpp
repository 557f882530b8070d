#include "gui/widgets/FolderPicker.h"

namespace kestro::gui
{
namespace
{
    FolderPicker::Hook& hookForTests()
    {
        static FolderPicker::Hook hook;
        return hook;
    }
} // namespace

FolderPicker::~FolderPicker()
{
    if (alive != nullptr)
        *alive = false;
}

void FolderPicker::launch (const juce::String& title, const juce::File& start, Done done)
{
    if (alive != nullptr)
        *alive = false;
    chooser.reset();
    alive = std::make_shared<bool> (true);

    // The answer reaches the owner only while this request is the current one.
    auto deliver = [token = std::weak_ptr<bool> (alive), done = std::move (done)] (const juce::File& folder) {
        if (auto live = token.lock(); live != nullptr && *live)
            done (folder);
    };

    if (auto& hook = hookForTests())
    {
        hook (title, start, deliver);
        return;
    }

    chooser = std::make_unique<juce::FileChooser> (title, start, juce::String(), true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [deliver] (const juce::FileChooser& fc) {
                              // Deferred: the owner may delete this picker, and the chooser with it.
                              const auto result = fc.getResult();
                              juce::MessageManager::callAsync ([deliver, result] { deliver (result); });
                          });
}

void FolderPicker::setHookForTests (Hook hook)
{
    hookForTests() = std::move (hook);
}
} // namespace kestro::gui
