/*
 * Feeds four inputs with known digests to a fresh hash object, each cut into pieces of several
 * sizes, so a result that depends on where the bytes are split shows up.
 */
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <string>

using kestro::platform::Sha256;

TEST (Sha256, givesTheStandardDigestsHoweverTheBytesAreCut)
{
    struct Case
    {
        std::string input;
        const char* digest;
    };

    const Case cases[] {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };

    for (const auto& c : cases)
    {
        // The last size is one more than the input, so a non-empty input goes in with a single
        // call; the empty one skips the loop below and tests finishing without an update.
        for (size_t piece : { (size_t) 1, (size_t) 63, (size_t) 65536, c.input.size() + 1 })
        {
            SCOPED_TRACE (std::to_string (c.input.size()) + " bytes in pieces of " + std::to_string (piece));
            Sha256 digest;

            for (size_t offset = 0; offset < c.input.size(); offset += piece)
                digest.update (c.input.data() + offset, std::min (piece, c.input.size() - offset));

            EXPECT_EQ (digest.finishAsHex(), c.digest);
        }
    }
}
