#pragma once

#include <juce_core/juce_core.h>

namespace backend::installer
{
struct ServiceContext;

/** The lines one request writes about its files (one per preset, per library entry):
        the first maxLines go to the log, the rest are only counted and stated in one closing
        line when the request ends. A request naming tens of thousands of files then adds a
        few hundred kilobytes at most and can't roll earlier lines out of the log.
    */
class RequestLog
{
public:
    explicit RequestLog (const ServiceContext& context);

    /** Writes the closing line for the lines held back, if any. */
    ~RequestLog();

    /** One line (ending in a line break), escaped already; held back past maxLines. */
    void line (const juce::String& text);

    static constexpr int maxLines = 100;

private:
    const ServiceContext& context;
    int written = 0;
    int heldBack = 0;

    JUCE_DECLARE_NON_COPYABLE (RequestLog)
};
} // namespace backend::installer
