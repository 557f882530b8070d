/*
 * Judges a parsed web API response and picks the text to show for it, both starting from a null
 * check on the object, so a void value, plain text or an array counts as a failure and yields the
 * fallback.
 */
#include "ResponseChecks.h"

#include "ApiIds.h"

namespace backend
{
using namespace kestro::licensing;

bool isFailureResponse (const juce::var& response)
{
    auto* object = response.getDynamicObject();

    if (object == nullptr)
        return true;

    // An absent flag is no failure: an object with neither "ok" nor "success" passes.
    if (object->hasProperty (ApiIds::ok) && ! (bool) object->getProperty (ApiIds::ok))
        return true;

    if (object->hasProperty (ApiIds::success) && ! (bool) object->getProperty (ApiIds::success))
        return true;

    return false;
}

juce::String responseMessageOr (const juce::var& response, const juce::String& fallback)
{
    if (auto* object = response.getDynamicObject())
    {
        if (object->hasProperty (ApiIds::message))
        {
            const auto& value = object->getProperty (ApiIds::message);

            if (! value.isMethod())
            {
                const auto text = value.toString().trim();

                if (text.isNotEmpty())
                    return text;
            }
        }
    }

    return fallback;
}
} // namespace backend
