// Saves a state file over and over, printing each save's counter once the save has returned,
// until it is killed. Usage: kestro-state-saver <state file>
#include "backend/StateStore.h"
#include "tests/support/StateStoreAccess.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    backend::StateStore store { juce::File (juce::String::fromUTF8 (argv[1])) };

    if (store.load().failed())
        return 3;

    // Enough content that a kill often lands inside the write.
    backend::StateStoreAccess::document (store).getDynamicObject()->setProperty ("padding", juce::String::repeatedString ("padding that makes each save take a while\n", 4000));

    for (int counter = (int) store.snapshot()["counter"] + 1;; ++counter)
    {
        backend::StateStoreAccess::document (store).getDynamicObject()->setProperty ("counter", counter);

        if (store.save().failed())
            return 4;

        std::printf ("%d\n", counter);
        std::fflush (stdout);
    }
}
