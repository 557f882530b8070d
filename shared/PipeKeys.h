/*
 * Fixes the spelling of JSON property names as juce::Identifier objects, one per name for the
 * whole program, so code that builds an object and code that reads it can't drift apart.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace backend::installer::PipeKeys
{
// JSON keys of the request payloads, shared by client and service.
inline const juce::Identifier exePath { "exePath" };
inline const juce::Identifier commandLine { "commandLine" };
inline const juce::Identifier timeoutMs { "timeoutMs" };
inline const juce::Identifier srcPath { "srcPath" };
inline const juce::Identifier destPath { "destPath" };
inline const juce::Identifier presetPackSourceDirectory { "presetPackSourceDirectory" };
inline const juce::Identifier presetPackDestinationDirectory { "presetPackDestinationDirectory" };
inline const juce::Identifier mdlLibFile { "mdlLibFile" };
inline const juce::Identifier collectionName { "collectionName" };
inline const juce::Identifier contentLocation { "contentLocation" };
inline const juce::Identifier expansionPackSourceFile { "expansionPackSourceFile" };
inline const juce::Identifier patchesLocation { "patchesLocation" };
inline const juce::Identifier runKey { "runKey" };
// This key and the next two belong to the reply to installerRunState; status and text are there
// only once the state is "ended".
inline const juce::Identifier state { "state" };
inline const juce::Identifier status { "status" };
inline const juce::Identifier text { "text" };
} // namespace backend::installer::PipeKeys
