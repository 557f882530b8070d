#pragma once

namespace backend
{
/** The plug-in formats chosen for an instrument install. */
struct InstallFormats
{
    bool vst = false;
    bool vst3 = false;
    bool au = false; // carried along; gives no component
    bool aax = false;
    bool standalone = false;

    /** True when any format that gives a component is chosen (au alone does not count). */
    bool anyInstallable() const noexcept { return vst || vst3 || aax || standalone; }
};
} // namespace backend
