#include "app/catalog/CatalogWorker.h"

void CatalogWorker::post (std::function<void()> job)
{
    thread.addJob (std::move (job));
}

bool CatalogWorker::waitUntilIdle (int timeoutMs)
{
    // A job given now runs once those before it have run and been freed.
    auto reached = std::make_shared<juce::WaitableEvent> (true);
    thread.addJob ([reached]
                   { reached->signal(); });
    return reached->wait (timeoutMs);
}
