// Runs a fuzz target over stored inputs (files, or every file in a folder), so the corpus
// is replayed in ordinary builds without libFuzzer.

#include <juce_core/juce_core.h>

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size);

int main (int argc, char** argv)
{
    int count = 0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::File path (juce::String::fromUTF8 (argv[i]));
        juce::Array<juce::File> files;

        if (path.isDirectory())
            files = path.findChildFiles (juce::File::findFiles, true);
        else
            files.add (path);

        files.sort();

        for (auto& f : files)
        {
            juce::MemoryBlock data;

            if (! f.loadFileAsData (data))
            {
                std::fprintf (stderr, "cannot read %s\n", f.getFullPathName().toRawUTF8());
                return 1;
            }

            LLVMFuzzerTestOneInput (static_cast<const juce::uint8*> (data.getData()), data.getSize());
            ++count;
        }
    }

    std::printf ("%d inputs replayed\n", count);
    return 0;
}
