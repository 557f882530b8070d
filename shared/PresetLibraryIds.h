/*
 * Builds one shared juce::Identifier for each property and tree type name, so code that reads or
 * writes a tree compares pooled pointers and the spelling lives in one place. The constants are
 * inline, so each program holds a single object per name however many sources include them, built
 * during static initialisation. A tree is matched on the quoted text, not on the C++ name: a
 * constant can be renamed freely, but a changed text no longer finds data stored under the old
 * one. Matching is case-sensitive.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace kestro::zintra::PresetLibraryIds
{
// The preset browser's vocabulary: library file, preset records and saved view state.
// Both programs compile this one set; the service reads most of it, the GUI only "collection".
inline const juce::Identifier path { "path" };
inline const juce::Identifier name { "name" };
inline const juce::Identifier author { "author" };
inline const juce::Identifier collection { "collection" };
inline const juce::Identifier notes { "notes" };
inline const juce::Identifier category { "category" };
inline const juce::Identifier types { "types" };
inline const juce::Identifier timbres { "timbres" };
inline const juce::Identifier favourite { "favourite" };
inline const juce::Identifier alpha { "alpha" };
inline const juce::Identifier instrument { "instrument" };
// The hyphen belongs to the key. Most other keys use camel case or underscores, so the text can't
// be worked out from the C++ name.
inline const juce::Identifier instrumentVersion { "instrument-version" };
inline const juce::Identifier allTag { "All" };
// The space makes this text unfit as an XML attribute or tag name, though an Identifier may hold
// it.
inline const juce::Identifier noTag { "No Tag" };
inline const juce::Identifier selected { "selected" };
inline const juce::Identifier multidrag { "multidrag" };
inline const juce::Identifier multidragVT { "multidragVT" };
inline const juce::Identifier initPatch { "Init" };
inline const juce::Identifier colOrder { "colOrder" };
inline const juce::Identifier assignedPatch { "assigned_patch" };
inline const juce::Identifier metadata { "metadata" };
inline const juce::Identifier parameterData { "parameter_data" };
inline const juce::Identifier macroData { "macro_data" };
// These four have to stay above macroLabels, which copies them as it is built. The texts count
// from 1 and the array from 0, so macroLabels[0] is "macro_label1".
inline const juce::Identifier macroLabel1 { "macro_label1" };
inline const juce::Identifier macroLabel2 { "macro_label2" };
inline const juce::Identifier macroLabel3 { "macro_label3" };
inline const juce::Identifier macroLabel4 { "macro_label4" };
inline const juce::Identifier zintraProps { "Zintra_Props" };
inline const juce::Identifier guiProperties { "GUIProperties" };
inline const juce::Identifier progChangeSlots { "ProgChangeSlots" };
inline const juce::Identifier andOrStates { "AndOrStates" };
inline const juce::Identifier typeAndFilterState { "typeAndFilterState" };
// Has the same text as typeAndFilterState, so the two compare equal. On one tree they address one
// property, and a write through either name replaces what the other wrote.
inline const juce::Identifier savedTypeAndFilterState { "typeAndFilterState" };
inline const juce::Identifier qsConfimationState { "QsConfimationState" };
inline const juce::Identifier progChangeOverwriteState { "ProgChangeOverwriteState" };
inline const juce::Identifier patchSortState { "PatchSortState" };
inline const juce::Identifier searchBarState { "SearchBarState" };
inline const juce::Identifier lastDirectorySaved { "LastDirectorySaved" };
inline const juce::Identifier globalDirectoryList { "GlobalDirectoryList" };
inline const juce::Identifier saveMenuVisible { "saveMenuVisible" };
inline const juce::Identifier addCollectionVisible { "addCollectionVisible" };
inline const juce::Identifier searchBarText { "searchBarText" };
inline const juce::Identifier showProgChange { "showProgChange" };
inline const juce::Identifier auditionModeActive { "auditionModeActive" };
inline const juce::Identifier mdLib { "MD_LIB" };
inline const juce::Identifier patch { "Patch" };
inline const juce::Identifier listData { "ListData" };
inline const juce::Identifier saveMenuListItem { "SaveMenuListItem" };
inline const juce::Identifier patchLibraryListItem { "PatchLibraryListItem" };
inline const juce::Identifier exportListItem { "ExportListItem" };
inline const juce::Identifier editColVT { "Edit_Col_VT" };
inline const juce::Identifier editCatVT { "Edit_Cat_VT" };
inline const juce::Identifier editTypeVT { "Edit_Type_VT" };
inline const juce::Identifier editTimbreVT { "Edit_Timbre_VT" };
inline const juce::Identifier colEditLBState { "colEditLBState" };
inline const juce::Identifier catEditLBState { "catEditLBState" };
// The LBState names use "typ" and "tim" where the VT names spell out "Type" and "Timbre", so
// swapping the suffix of one doesn't give the other.
inline const juce::Identifier typEditLBState { "typEditLBState" };
inline const juce::Identifier timEditLBState { "timEditLBState" };
inline const juce::Identifier ivtState { "IVT_State" };
inline const juce::Identifier colVT { "Col_VT" };
inline const juce::Identifier catVT { "Cat_VT" };
inline const juce::Identifier typeVT { "Type_VT" };
inline const juce::Identifier timbreVT { "Timbre_VT" };
inline const juce::Identifier patchVT { "Patch_VT" };
inline const juce::Identifier colLBState { "colLBState" };
inline const juce::Identifier catLBState { "catLBState" };
inline const juce::Identifier typLBState { "typLBState" };
inline const juce::Identifier timLBState { "timLBState" };
inline const juce::Identifier patchLBState { "patchLBState" };
// One letter apart from "Col_VT": the FVT and VT names are separate keys, and mixing them up still
// compiles.
inline const juce::Identifier colFVT { "Col_FVT" };
inline const juce::Identifier catFVT { "Cat_FVT" };
inline const juce::Identifier typeFVT { "Type_FVT" };
inline const juce::Identifier timbreFVT { "Timbre_FVT" };
inline const juce::Identifier expVT { "expVT" };

// Macro label keys, in slot order.
inline const juce::Identifier macroLabels[] { macroLabel1, macroLabel2, macroLabel3, macroLabel4 };
} // namespace kestro::zintra::PresetLibraryIds
