#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kestro::platform
{
/** SHA-256 of bytes given in pieces, computed by the system's crypto library (at the speed of
        its processor-specific code, also in sanitized builds).
    */
class Sha256
{
public:
    Sha256();
    ~Sha256();

    void update (const void* data, size_t size);

    /** The digest of everything given so far, in lower-case hex (empty when the library
            failed); nothing may be added after.
        */
    juce::String finishAsHex();

private:
    struct Context;
    std::unique_ptr<Context> context;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE (Sha256)
};
} // namespace kestro::platform
