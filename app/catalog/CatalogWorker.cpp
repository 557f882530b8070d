#include "app/catalog/CatalogWorker.h"

CatalogWorker::CatalogWorker() : juce::Thread ("CatalogWorker")
{
    startThread();
}

CatalogWorker::~CatalogWorker()
{
    signalThreadShouldExit();
    wake.signal();
    // A job under way is finished, never killed: what it frees is bounded by the catalog.
    stopThread (-1);
}

void CatalogWorker::post (std::function<void()> job)
{
    {
        const juce::ScopedLock sl (lock);
        jobs.push_back (std::move (job));
    }

    wake.signal();
}

bool CatalogWorker::waitUntilIdle (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        {
            const juce::ScopedLock sl (lock);

            if (jobs.empty() && ! busy)
                return true;
        }

        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::Thread::sleep (1);
    }
}

void CatalogWorker::run()
{
    while (! threadShouldExit())
    {
        std::function<void()> job;

        {
            const juce::ScopedLock sl (lock);

            if (! jobs.empty())
            {
                job = std::move (jobs.front());
                jobs.pop_front();
                busy = true;
            }
        }

        if (! job)
        {
            wake.wait (-1);
            continue;
        }

        job();
        // What it captured goes here, not on the thread that gave it.
        job = nullptr;

        const juce::ScopedLock sl (lock);
        busy = false;
    }
}
