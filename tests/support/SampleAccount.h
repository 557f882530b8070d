#pragma once

#include "FakeAccountServer.h"

namespace kestro::test
{
/** A small catalog for the account server: instruments, a sound expansion pack, a preset
        pack, an unlisted product, an owned order, a cancelled order and a rent-to-own
        subscription. Login "demo" / "demo". */
FakeAccountServer::Account makeSampleAccount();

/** One product object as the products endpoint sends it. */
juce::var makeProduct (int id, const juce::String& title, const juce::StringArray& categories, const juce::StringArray& apiKeys = {});

/** A JSON object with the properties in the given order. */
juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties);

/** One download entry of a product, as the products endpoint sends it. */
juce::var makeDownload (const juce::String& title, const juce::String& os, const juce::String& category, const juce::String& size, const juce::String& file);
} // namespace kestro::test
