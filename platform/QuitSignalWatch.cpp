/*
 * Ties the process-wide signal flag to a callback: construction installs the handlers and hooks
 * either the event loop or a 100 ms timer to readable(), which takes the flag and calls back, and
 * destruction stops that source before it puts the default actions back.
 */
#include "platform/QuitSignalWatch.h"

#include "platform/QuitSignals.h"

namespace kestro::platform
{
struct QuitSignalWatch::Fallback final : juce::Timer
{
    explicit Fallback (QuitSignalWatch& w) : watch (w) { startTimer (100); }
    void timerCallback() override { watch.readable(); }
    QuitSignalWatch& watch;
};

QuitSignalWatch::QuitSignalWatch (std::function<void()> callback) : onQuit (std::move (callback))
{
    // Must come first: install() makes the descriptor the next line asks for, which is -1 until
    // then.
    QuitSignals::install();
    descriptor = QuitSignals::readableWhenPending();

    // Weakly: the loop may still make a call it took up before this went, in the same turn.
    if (descriptor >= 0)
        juce::LinuxEventLoop::registerFdCallback (descriptor, [weak = juce::WeakReference<QuitSignalWatch> (this)] (int)
                                                  {
                                                      if (auto* watch = weak.get())
                                                          watch->readable(); });
    else
        fallback = std::make_unique<Fallback> (*this);
}

QuitSignalWatch::~QuitSignalWatch()
{
    fallback.reset();

    if (descriptor >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (descriptor);

    QuitSignals::uninstall();
}

void QuitSignalWatch::readable()
{
    // The flag is taken before the callback is looked at, so a signal is consumed even when the
    // callback is empty.
    if (QuitSignals::takePending() && onQuit != nullptr)
        onQuit();
}
} // namespace kestro::platform
