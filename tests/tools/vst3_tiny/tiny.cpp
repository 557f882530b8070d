// A VST3 module binary that does one thing wrong, chosen at build time:
//   null  - loads fine, but its factory is missing
//   crash - takes the process down as soon as it is entered
//   hang  - never returns from its entry point
//   exit  - loads fine without a factory, and ends the process half a second later
#include <chrono>
#include <csignal>
#include <sys/time.h>
#include <thread>

#define KESTRO_TINY_EXPORT extern "C" __attribute__ ((visibility ("default")))

KESTRO_TINY_EXPORT bool ModuleEntry (void*)
{
#if defined(KESTRO_TINY_MODE_CRASH)
    std::raise (SIGSEGV);
#elif defined(KESTRO_TINY_MODE_HANG)
    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
#elif defined(KESTRO_TINY_MODE_EXIT)
    // A timer rather than a thread: the module is unloaded long before it fires.
    itimerval timer {};
    timer.it_value.tv_usec = 500000;
    setitimer (ITIMER_REAL, &timer, nullptr);
#endif
    return true;
}

KESTRO_TINY_EXPORT bool ModuleExit()
{
    return true;
}

KESTRO_TINY_EXPORT void* GetPluginFactory()
{
    return nullptr;
}
