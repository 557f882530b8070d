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
} // namespace kestro::test
