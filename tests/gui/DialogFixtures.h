#pragma once

#include "account/ApiClient.h"
#include "account/AuthSessionController.h"
#include "account/LoginController.h"
#include "account/ProductModel.h"
#include "account/TokenPair.h"
#include "account/UserModel.h"
#include "gui/settings/UserSettings.h"
#include "gui/widgets/TextboxComponent.h"
#include "support/Sandbox.h"

#include <BinaryData.h>

namespace kestro::test
{
/** What the dialogs are built from: settings in a sandbox, a signed-out account, an expansion
    pack product and the licence text box the main component would own. */
struct DialogFixtures
{
    DialogFixtures()
    {
        user.email = "user@example.test";
        pack.id = 42;
        pack.title = "Night Strings";
        pack.categories.add (licensing::ProductModel::categorySoundExpansionPacks);
        kestro::licensing::ProductDownload download;
        download.downloadTitle = "Night Strings";
        pack.downloads.add (download);
        licenceText.setJustification (juce::Justification::topLeft);
        licenceText.setText (juce::String::fromUTF8 (BinaryData::eula_txt, BinaryData::eula_txtSize));
    }

    Sandbox sandbox;
    std::unique_ptr<gui::UserSettings> settings = std::make_unique<gui::UserSettings>();
    licensing::ApiClient api { licensing::ApiClient::Options {} };
    licensing::TokenPair tokens;
    licensing::AuthSessionController session { tokens };
    licensing::UserModel user;
    licensing::LoginController login { api, session, user };
    licensing::ProductModel pack;
    gui::TextboxComponent licenceText;
};
} // namespace kestro::test
