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

    /** What an installer gives that this system can use: VST3 plug-ins and the standalone
        application. There is no AAX here, and VST2 plug-ins are not hosted. */
    static constexpr bool vstInstallsHere = false, aaxInstallsHere = false;

    /** These formats without those this system has no use for (au is carried along). */
    InstallFormats installedHere() const noexcept
    {
        auto here = *this;
        here.vst = vst && vstInstallsHere;
        here.aax = aax && aaxInstallsHere;
        return here;
    }

    /** True when any format that gives a component on this system is chosen. */
    bool anyInstallable() const noexcept
    {
        const auto here = installedHere();
        return here.vst || here.vst3 || here.aax || here.standalone;
    }
};
} // namespace backend
