/*
 * Starts a child process and returns its exit code, its whole output and the last JSON line in it.
 * The two public runners differ only in the argument list they build; both hand it to runProgram,
 * which collects the output through a temporary file and reads it back once the waiting is over.
 */
#include "support/Peer.h"

#include "platform/Identity.h"
#include "support/Subprocess.h"
#include "support/TestEntries.h"

namespace kestro::test
{
bool isRoot() { return platform::Identity::isRoot(); }

namespace
{
    PeerResult runProgram (const juce::StringArray& arguments, int timeoutMs);
}

PeerResult runAsUser65534 (const juce::StringArray& peerArguments, int timeoutMs)
{
    juce::StringArray arguments;
    arguments.add (juce::File (KESTRO_BIN_DIR).getChildFile ("kestro-test-peer").getFullPathName());
    arguments.addArray (peerArguments);
    return runProgram (arguments, timeoutMs);
}

PeerResult runRoleAsUser65534 (const juce::String& role, const juce::StringArray& roleArguments, int timeoutMs)
{
    juce::StringArray arguments;
    arguments.add (currentTestBinary().getFullPathName());
    arguments.add ("--kestro-child=" + role);
    arguments.add ("--kestro-as-nobody");
    arguments.addArray (roleArguments);
    return runProgram (arguments, timeoutMs);
}

namespace
{
    PeerResult runProgram (const juce::StringArray& arguments, int timeoutMs)
    {
        PeerResult result;
        const auto out = juce::File::createTempFile (".peer-output");

        Subprocess child;
        Subprocess::Options options;
        options.arguments = arguments;
        options.outputFile = out;

        // When the start fails, exitCode keeps its -1 and the error message stands in for the
        // output.
        if (auto started = child.start (options); started.failed())
        {
            result.output = started.getErrorMessage();
            return result;
        }

        if (! child.waitForExit (timeoutMs))
            child.terminate (500);

        result.exitCode = child.getExitCode();
        result.output = out.loadFileAsString();
        out.deleteFile();

        juce::StringArray lines;
        lines.addLines (result.output);
        // Going from the last line up, the last one that begins with "{" is taken before earlier
        // ones; with none, json stays void.
        for (int i = lines.size(); --i >= 0;)
        {
            if (lines[i].trim().startsWith ("{"))
            {
                result.json = juce::JSON::parse (lines[i]);
                break;
            }
        }
        return result;
    }
} // namespace
} // namespace kestro::test
