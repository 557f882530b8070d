#pragma once

#include "support/DialogCatalogue.h"
#include "support/Sandbox.h"

namespace kestro::test
{
/** A sandbox first, for the settings file and the pack's content; then the dialogs' inputs. */
struct SandboxFirst
{
    Sandbox sandbox;
};

struct DialogFixtures : SandboxFirst, DialogCatalogue
{
    DialogFixtures() : DialogCatalogue (sandbox.root()) {}
};
} // namespace kestro::test
