// Sends one request to the service through the real client, as whoever runs it, and prints
// one JSON line: {"ok": true|false, "error": text}. For the tests that run the service as
// on a real machine. Usage: kestro-test-client <action> [args...]
//
//   ping | copy SRC DEST | delete PATH | install-pack SRC DEST
//   uninstall-pack LIBRARY COLLECTION CONTENT | run EXE [COMMAND LINE] | terminate ID
//   write-library FILE COLLECTION PRESET...   (no request: writes a library as this user)

#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "shared/CompressedValueTree.h"

#include <iostream>

namespace
{
juce::Result perform (const juce::StringArray& a)
{
    backend::installer::WindowsPrivilegedInstallerService client;
    const auto& action = a[0];

    if (action == "ping")
        return client.ping() ? juce::Result::ok() : juce::Result::fail ("no answer");

    if (action == "copy" && a.size() == 3)
        return client.copyResource (a[1], a[2]);

    if (action == "delete" && a.size() == 2)
        return client.deleteResource (a[1]);

    if (action == "install-pack" && a.size() == 3)
        return client.installPresetPack (a[1], a[2]);

    if (action == "uninstall-pack" && a.size() == 4)
        return client.uninstallPresetPack (a[1], a[2], a[3]);

    if (action == "run" && a.size() >= 2)
        return client.executeInstaller (a[1], a[2], 20000, nullptr);

    if (action == "terminate" && a.size() == 2)
        return client.terminateInstaller ((juce::uint64) a[1].getLargeIntValue());

    if (action == "write-library" && a.size() >= 3)
    {
        juce::ValueTree library ("MD_LIB");

        for (int i = 3; i < a.size(); ++i)
            library.appendChild (juce::ValueTree ("Patch", { { "collection", a[2] }, { "path", a[i] } }), nullptr);

        const auto bytes = kestro::CompressedValueTree::toCompressedData (library);
        return juce::File (a[1]).replaceWithData (bytes.getData(), bytes.getSize()) ? juce::Result::ok() : juce::Result::fail ("cannot write");
    }

    return juce::Result::fail ("usage: kestro-test-client <action> [args...]");
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto result = perform (arguments);
    auto* out = new juce::DynamicObject();
    out->setProperty ("ok", result.wasOk());
    out->setProperty ("error", result.getErrorMessage());
    std::cout << juce::JSON::toString (juce::var (out), true).toStdString() << std::endl;
    return result.wasOk() ? 0 : 1;
}
