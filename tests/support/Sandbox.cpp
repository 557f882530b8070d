#include "support/Sandbox.h"

#include "platform/FileInfo.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kestro::test
{
    namespace
    {
        bool readEnv (const char* name, juce::String& value)
        {
            const char* v = std::getenv (name);
            if (v == nullptr)
                return false;
            value = juce::String::fromUTF8 (v);
            return true;
        }

        void restoreEnv (const char* name, bool had, const juce::String& value)
        {
            if (had)
                setenv (name, value.toRawUTF8(), 1);
            else
                unsetenv (name);
        }
    } // namespace

    Sandbox::Sandbox()
    {
        hadSandbox = readEnv ("KESTRO_SANDBOX", previousSandbox);
        hadHome = readEnv ("HOME", previousHome);

        const juce::File base ("/tmp");
        for (int attempt = 0; attempt < 100 && rootFolder == juce::File(); ++attempt)
        {
            auto candidate = base.getChildFile ("kestro-sb-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            if (! candidate.exists() && candidate.createDirectory())
                rootFolder = candidate;
        }

        if (rootFolder == juce::File())
        {
            ADD_FAILURE() << "could not create a sandbox folder";
            return;
        }

        platform::FileInfo::setMode (rootFolder, 0755);
        rootFolder.getChildFile ("home").createDirectory();
        platform::FileInfo::setMode (rootFolder.getChildFile ("home"), 0755);

        setenv ("KESTRO_SANDBOX", rootFolder.getFullPathName().toRawUTF8(), 1);
        setenv ("HOME", rootFolder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    }

    Sandbox::~Sandbox()
    {
        restoreEnv ("KESTRO_SANDBOX", hadSandbox, previousSandbox);
        restoreEnv ("HOME", hadHome, previousHome);

        if (rootFolder == juce::File())
            return;

        const char* keep = std::getenv ("KESTRO_KEEP_SANDBOX");
        const bool failed = ::testing::Test::HasFailure();

        if ((keep != nullptr && juce::String (keep) == "1") || failed)
            std::fprintf (stderr, "sandbox kept: %s\n", rootFolder.getFullPathName().toRawUTF8());
        else
            rootFolder.deleteRecursively (false);
    }
} // namespace kestro::test
