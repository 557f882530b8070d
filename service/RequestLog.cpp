#include "service/RequestLog.h"

#include "service/ServiceContext.h"

namespace backend::installer
{
RequestLog::RequestLog (const ServiceContext& c)
    : context (c)
{
}

RequestLog::~RequestLog()
{
    if (heldBack > 0)
        context.logRaw ("(and " + juce::String (heldBack) + " more lines of this request, not logged)\n");
}

void RequestLog::line (const juce::String& text)
{
    if (written >= maxLines)
    {
        ++heldBack;
        return;
    }

    ++written;
    context.logRaw (text);
}
} // namespace backend::installer
