#pragma once

#include <juce_core/juce_core.h>

namespace kestro::test
{
    /** A fresh KESTRO_SANDBOX for one test: a 0755 folder in the base folder (so a
        uid-65534 child can traverse it), HOME=<sandbox>/home. Restores both on destruction and
        removes the folder unless the test failed or KESTRO_KEEP_SANDBOX=1. */
    class Sandbox
    {
    public:
        Sandbox();
        ~Sandbox();

        const juce::File& root() const { return rootFolder; }

        /** Where sandboxes are made: TMPDIR (the test command gives each run its own) when it is
            a folder others may pass through, as a uid-65534 child must, else /tmp. */
        static juce::File baseFolder();

        /** <root>/<kind name>, as the programs see it. */
        juce::File kind (const juce::String& kindName) const { return rootFolder.getChildFile (kindName); }

    private:
        juce::File rootFolder;
        juce::String previousSandbox, previousHome;
        bool hadSandbox = false, hadHome = false;

        JUCE_DECLARE_NON_COPYABLE (Sandbox)
    };
} // namespace kestro::test
