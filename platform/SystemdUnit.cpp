#include "platform/SystemdUnit.h"

namespace kestro::platform
{
namespace
{
    const char* const registrationSection = "[X-Kestro]";

    bool hasControlCharacters (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return true;

        return false;
    }

    /** One double-quoted word of ExecStart= or Environment=, always between two quotes: C
            escapes for the quote and the backslash, "%%" for a specifier sign, and for
            ExecStart arguments "$$" so that nothing is taken for a variable. */
    juce::String quotedWord (const juce::String& text, bool escapeDollar)
    {
        auto escaped = text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("%", "%%");
        return "\"" + (escapeDollar ? escaped.replace ("$", "$$") : escaped) + "\"";
    }

    juce::String jsonText (const juce::String& text) { return juce::JSON::toString (juce::var (text)); }

    juce::String fromJsonText (const juce::String& text)
    {
        const auto value = juce::JSON::fromString (text);
        return value.isString() ? value.toString() : juce::String();
    }
} // namespace

const juce::StringArray& SystemdUnit::hardening()
{
    // Each one is carried out by the real-machine suite, whose installers and copies then run under it.
    static const juce::StringArray settings {
        "NoNewPrivileges=yes",
        "PrivateTmp=yes",
        "PrivateDevices=yes",
        "ProtectKernelTunables=yes",
        "ProtectKernelModules=yes",
        "ProtectKernelLogs=yes",
        "ProtectControlGroups=yes",
        "ProtectClock=yes",
        "ProtectHostname=yes",
        "CapabilityBoundingSet=~CAP_SYS_BOOT CAP_SYS_PACCT CAP_SYS_TTY_CONFIG CAP_BPF CAP_PERFMON CAP_MAC_ADMIN "
        "CAP_MAC_OVERRIDE CAP_AUDIT_CONTROL CAP_AUDIT_READ CAP_BLOCK_SUSPEND CAP_NET_ADMIN CAP_LEASE",
    };
    return settings;
}

juce::Result SystemdUnit::write (const ServiceManager::Config& config, juce::String& text)
{
    // A line break would start a setting of its own, a trailing backslash join the next line.
    for (const auto* value : { &config.name, &config.displayName, &config.commandLine, &config.sandbox, &config.group, &config.errorControl })
        if (hasControlCharacters (*value))
            return juce::Result::fail ("a control character in a service setting");

    if (! ServiceManager::isValidName (config.name) || config.displayName.endsWithChar ('\\'))
        return juce::Result::fail ("a service name or display name a unit cannot hold");

    const auto args = ServiceManager::splitCommandLine (config.commandLine);

    // systemd runs an executable from an absolute path only (not from "~" either), none whose
    // path holds a quote of either kind or a backslash, and takes "$" in it literally.
    if (args.isEmpty() || ! args[0].startsWithChar ('/') || args[0].containsAnyOf ("\"'\\"))
        return juce::Result::fail ("an executable path a unit cannot hold");

    juce::StringArray command { quotedWord (args[0], false) };

    for (int i = 1; i < args.size(); ++i)
        command.add (quotedWord (args[i], true));

    juce::StringArray environment { quotedWord ("PATH=/usr/sbin:/usr/bin:/sbin:/bin", false), quotedWord ("LANG=C.UTF-8", false) };

    if (config.sandbox.isNotEmpty())
        environment.add (quotedWord ("KESTRO_SANDBOX=" + config.sandbox, false));

    if (config.group.isNotEmpty())
        environment.add (quotedWord ("KESTRO_GROUP=" + config.group, false));

    juce::StringArray lines {
        "# Written when the service is registered; registering it again replaces this file.",
        "[Unit]",
        "Description=" + config.displayName.trim().replace ("%", "%%"),
        "",
        "[Service]",
        "Type=notify",
        "ExecStart=" + command.joinIntoString (" "),
        "Restart=on-failure",
        // The service's whole environment: nothing of whoever starts it.
        "Environment=" + environment.joinIntoString (" "),
    };

    lines.addArray (hardening());

    if (config.autoStart)
        lines.addArray ({ "", "[Install]", "WantedBy=multi-user.target" });

    lines.addArray ({ "",
                      registrationSection,
                      "Name=" + config.name,
                      "DisplayName=" + jsonText (config.displayName),
                      "Description=" + jsonText (config.description),
                      "CommandLine=" + jsonText (config.commandLine),
                      juce::String ("StartType=") + (config.autoStart ? "auto" : "demand"),
                      "ErrorControl=" + jsonText (config.errorControl),
                      "Sandbox=" + jsonText (config.sandbox),
                      "Group=" + jsonText (config.group) });

    text = lines.joinIntoString ("\n") + "\n";

    // A unit the manager would not read back could be neither queried nor deleted.
    if ((juce::int64) text.getNumBytesAsUTF8() > maxBytes)
        return juce::Result::fail ("a display name or description too long for a unit");

    return juce::Result::ok();
}

bool SystemdUnit::read (const juce::String& text, ServiceManager::Config& config)
{
    juce::StringArray lines;
    lines.addLines (text);
    const int start = lines.indexOf (registrationSection);

    if (start < 0)
        return false;

    juce::StringPairArray values;

    for (int i = start + 1; i < lines.size() && ! lines[i].startsWithChar ('['); ++i)
        if (lines[i].containsChar ('='))
            values.set (lines[i].upToFirstOccurrenceOf ("=", false, false), lines[i].fromFirstOccurrenceOf ("=", false, false));

    config.name = values["Name"];
    config.displayName = fromJsonText (values["DisplayName"]);
    config.description = fromJsonText (values["Description"]);
    config.commandLine = fromJsonText (values["CommandLine"]);
    config.autoStart = values["StartType"] != "demand";
    config.errorControl = fromJsonText (values["ErrorControl"]);
    config.account = "root";
    config.sandbox = fromJsonText (values["Sandbox"]);
    config.group = fromJsonText (values["Group"]);
    config.deleted = false;
    return ServiceManager::isValidName (config.name) && config.commandLine.isNotEmpty();
}
} // namespace kestro::platform
