/*
 * Keeps two process-wide registries and lets one registered function take over the process before
 * the tests run. A child role named on the command line is looked up first and settles the
 * outcome; otherwise the early entries are asked in order of registration until one gives an exit
 * code. An empty result tells the caller to run the tests.
 */
#include "support/TestEntries.h"

#include <map>
#include <vector>

namespace kestro::test
{
    namespace
    {
        std::vector<EarlyEntry>& entries()
        {
            // Built on first use, so a static initialiser in another file can register whatever
            // order the files are initialised in.
            static std::vector<EarlyEntry> list;
            return list;
        }

        std::map<juce::String, ChildRole>& roles()
        {
            static std::map<juce::String, ChildRole> map;
            return map;
        }
    } // namespace

    bool registerEarlyEntry (EarlyEntry entry)
    {
        entries().push_back (std::move (entry));
        return true;
    }

    bool registerChildRole (const juce::String& name, ChildRole role)
    {
        roles()[name] = std::move (role);
        return true;
    }

    juce::File currentTestBinary()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }

    std::optional<int> runEntriesAndRoles (const juce::StringArray& args)
    {
        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i].startsWith ("--kestro-child="))
            {
                const auto name = args[i].fromFirstOccurrenceOf ("=", false, false);
                const auto it = roles().find (name);

                if (it == roles().end())
                {
                    std::fprintf (stderr, "unknown child role: %s\n", name.toRawUTF8());
                    return 2;
                }

                // The role sees only what follows its switch: `--kestro-child=x a b` passes [a,
                // b].
                juce::StringArray rest;
                for (int j = i + 1; j < args.size(); ++j)
                    rest.add (args[j]);

                return it->second (rest);
            }
        }

        // The test is for a value being present, so an exit code of 0 also ends the search.
        for (auto& entry : entries())
            if (auto code = entry (args))
                return code;

        return std::nullopt;
    }
} // namespace kestro::test
