// The X tools the walks drive the program with, started while the test's own threads allocate
// (its servers and picture loading do): every one starts and ends promptly.
#include "ProgramDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using kestro::test::ProgramDriver;

TEST (ProgramDriverTools, StartPromptlyWhileOtherThreadsAllocate)
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&stop]
                              {
                                  while (! stop)
                                  {
                                      juce::StringArray texts;

                                      for (int i = 0; i < 64; ++i)
                                          texts.add (juce::String::repeatedString ("x", 16 + (i % 8) * 200));
                                  } });

    int slow = 0;

    for (int i = 0; i < 200; ++i)
    {
        const auto start = juce::Time::getMillisecondCounter();

        if (ProgramDriver::runTool ({ "echo", "ran" }, 5000) != "ran" || juce::Time::getMillisecondCounter() - start > 4000)
            ++slow;
    }

    stop = true;

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (slow, 0);
}
