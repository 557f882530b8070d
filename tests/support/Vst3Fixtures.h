#pragma once

#include <juce_core/juce_core.h>

namespace kestro::test
{
/** Test VST3 bundles made from the fixture plug-in and the tiny broken binaries the test build makes. */
struct Vst3Fixtures
{
    enum class Variant
    {
        good, // the fixture synth, named `name`, by the maker
        otherMaker, // the same, by another maker
        shell, // two plug-in classes in one bundle
        noJson, // no module info: the host loads the binary; the name is the class name
        lite, // module info, but the binary has no factory
        empty, // no module info and no factory: no description at all
        crash, // the binary crashes when loaded
        crashAtInstance, // module info describes it; the binary crashes when instantiated
        hang, // the binary never returns when loaded
        exitsAfterLoad // no description; the process that loaded it ends half a second later
    };

    /** Makes <root>/<name>.vst3 of a variant and returns the bundle. The plug-in calls itself
            displayName, or name when that is empty. */
    static juce::File make (const juce::File& root, const juce::String& name, Variant variant, const juce::String& displayName = {});

    /** The built fixture bundle and tiny binaries; available() is false when the build lacks them. */
    static juce::File fixtureBundle();
    static juce::File tinyBinary (const juce::String& mode);
    static bool available();

    /** The vendor the otherMaker variant carries. */
    static constexpr const char* otherVendor = "Other Audio";

    /** Live scan worker processes started by this process. */
    static int countScanWorkers();
};
} // namespace kestro::test
