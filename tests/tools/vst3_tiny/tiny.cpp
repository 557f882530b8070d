// A VST3 module binary that does one thing wrong, chosen at build time:
//   null  - loads fine, but its factory is missing
//   crash - takes the process down as soon as it is entered
//   hang  - never returns from its entry point
#include <chrono>
#include <csignal>
#include <thread>

#define KESTRO_TINY_EXPORT extern "C" __attribute__ ((visibility ("default")))

KESTRO_TINY_EXPORT bool ModuleEntry (void*)
{
#if defined(KESTRO_TINY_MODE_CRASH)
    std::raise (SIGSEGV);
#elif defined(KESTRO_TINY_MODE_HANG)
    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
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
