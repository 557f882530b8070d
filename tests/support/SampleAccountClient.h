#pragma once

#include "FakeAccountServer.h"
#include "account/ApiClient.h"

#include <memory>

namespace kestro::test
{
/** Serves the sample account and returns a client of the server signed in to it. */
std::unique_ptr<licensing::ApiClient> makeSampleAccountClient (FakeAccountServer& server, int timeoutMs = 10000);
} // namespace kestro::test
