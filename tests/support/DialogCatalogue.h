#pragma once

#include "account/ApiClient.h"
#include "account/AuthSessionController.h"
#include "account/LoginController.h"
#include "account/ProductModel.h"
#include "account/TokenPair.h"
#include "account/UserModel.h"
#include "gui/dialogs/ModalComponent.h"
#include "gui/settings/UserSettings.h"
#include "gui/widgets/TextboxComponent.h"

#include <functional>
#include <memory>
#include <vector>

namespace kestro::test
{
/** Every dialog the program shows, each built from one set of sample inputs: the dialog layout
    test lays out each one and the dialog gallery photographs each one, so a dialog added here
    is both. The inputs are those the main component would own: settings (read from the home
    folder, which must be in place first), a signed-out account, an expansion pack and the
    licence text box. */
class DialogCatalogue
{
public:
    struct Entry
    {
        juce::String name;
        std::function<std::unique_ptr<gui::ModalComponent>()> make;
    };

    /** The installed pack's content is written below the folder. */
    explicit DialogCatalogue (const juce::File& contentFolder);

    const std::vector<Entry>& getEntries() const noexcept { return entries; }

    std::unique_ptr<gui::UserSettings> settings = std::make_unique<gui::UserSettings>();
    licensing::ApiClient api { licensing::ApiClient::Options {} };
    licensing::TokenPair tokens;
    licensing::AuthSessionController session { tokens };
    licensing::UserModel user;
    licensing::LoginController login { api, session, user };
    licensing::ProductModel pack; // an expansion pack, never installed
    licensing::ProductModel missingPack; // the pack whose content is not where it was installed
    licensing::ProductModel installedPack; // the pack with its content where it was installed
    gui::TextboxComponent licenceText;
    juce::String alertText, releaseNotes;

private:
    std::vector<Entry> entries;
};
} // namespace kestro::test
