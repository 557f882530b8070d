#pragma once

namespace juce_litehtml
{
/** The user-agent style sheet every document starts from. */
const char* defaultStyleSheet();
} // namespace juce_litehtml
