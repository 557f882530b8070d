#pragma once

#include "backend/InstallFormats.h"

namespace backend
{
/** Where the backend reads the formats an install uses when the caller chose none: the
    user's quick-install choices, which the settings of the program provide. */
class InstallFormatDefaults
{
public:
    virtual ~InstallFormatDefaults() = default;

    virtual InstallFormats getInstallFormats() const = 0;
};
} // namespace backend
