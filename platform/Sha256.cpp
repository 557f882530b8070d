/*
 * Computes a SHA-256 digest piece by piece through OpenSSL's EVP interface, remembering any
 * failure until the digest is asked for.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

namespace kestro::platform
{
struct Sha256::Context
{
    Context()
        : digest (EVP_MD_CTX_new())
    {
        ok = digest != nullptr && EVP_DigestInit_ex (digest, EVP_sha256(), nullptr) == 1;
    }

    ~Context() { EVP_MD_CTX_free (digest); }

    EVP_MD_CTX* digest;
    bool ok = false;
};

Sha256::Sha256()
    : context (std::make_unique<Context>())
{
}

Sha256::~Sha256() = default;

void Sha256::update (const void* data, size_t size)
{
    jassert (! finished);

    // After one failure ok stays false and later pieces are skipped, so finishAsHex returns an
    // empty string rather than the digest of partial data.
    if (context->ok)
        context->ok = EVP_DigestUpdate (context->digest, data, size) == 1;
}

juce::String Sha256::finishAsHex()
{
    jassert (! finished);
    finished = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (! context->ok || EVP_DigestFinal_ex (context->digest, digest, &length) != 1)
        return {};

    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace kestro::platform
