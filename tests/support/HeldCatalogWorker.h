#pragma once

#include "app/catalog/CatalogWorker.h"

namespace kestro::test
{
/** Holds the catalog's worker on a job of its own until released (at the latest when it goes):
    whatever is handed to the worker meanwhile waits, so a test sees what the message thread
    left to it. */
class HeldCatalogWorker
{
public:
    HeldCatalogWorker()
    {
        worker->post ([gate = gate]
                      { gate->wait (-1); });
    }

    ~HeldCatalogWorker() { release(); }

    /** Lets the worker go on, and waits until it has done everything given to it. */
    bool release()
    {
        gate->signal();
        return worker->waitUntilIdle (30000);
    }

    CatalogWorker& get() noexcept { return *worker; }

private:
    juce::SharedResourcePointer<CatalogWorker> worker;
    std::shared_ptr<juce::WaitableEvent> gate = std::make_shared<juce::WaitableEvent> (true);
};
} // namespace kestro::test
