#pragma once

#include "platform/AppendFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>

namespace backend
{
/** An append-only text log with a header per opening and a size limit: a log of at least
    maxBytes is moved aside to "<name>.1" when it opens and before any write that finds it that big.

    The file stays open between writes. A log removed or renamed by someone else (or rolled over
    by another process writing it) is seen within checkIntervalMs: the next line then creates it
    again at its path. Nothing is buffered: other programs can read it at any time. Each line is
    one append, so lines of different threads or processes never interleave, and processes
    sharing one log roll it over one at a time. Line breaks are written as CR LF.
    */
class LogFile
{
public:
    /** fileMode is the permission a newly created log gets. */
    explicit LogFile (int fileMode = 0600);
    ~LogFile();

    /** Makes the log ready for appending: creates its folder and the file, first moving an
        old log of at least maxBytes aside to "<name>.1" (maxBytes <= 0: no limit), then
        writes the opening header. False when any of that fails; writes then do nothing. */
    bool open (const juce::File& file, juce::int64 maxBytes = 0);

    /** The same in a folder already open (file names its place): the log is opened, checked
        and rolled over inside that very folder, whatever its path leads to later. */
    bool open (kestro::platform::FileDescriptor openFolder, const juce::File& file, juce::int64 maxBytes = 0);

    /** Appends the local time, " - " and text. Adds no line break of its own. */
    void writeLine (const juce::String& text);

    /** Appends text as it is. */
    void writeRaw (const juce::String& text);

    /** Waits for a write in progress; nothing is ever buffered. */
    void flush();

    bool isLogOpen() const;

    /** Also writes every text to standard error, open or not: where systemd runs the service,
        that is the journal. */
    void setEchoToStandardError (bool shouldEcho) { echo = shouldEcho; }
    juce::File getFile() const;

    /** How often a write looks whether the path still names the open file. */
    static constexpr int checkIntervalMs = 250;

    /** The 12-hour local time text used in line prefixes, e.g. "3 Mar 2026 1:05:09pm". */
    static juce::String timeText (juce::Time time, bool use24HourClock);

    /** The text cut to maxChars characters and marked as cut, its closing line break kept. */
    static juce::String shortened (const juce::String& text, int maxChars);

    /** The text with every "\n" not preceded by "\r" turned into "\r\n". */
    static juce::String withCrLf (const juce::String& text);

private:
    void append (const juce::String& text);
    bool reopen();
    bool rollOverIfFull();
    bool isStillThere (juce::int64& currentSize) const;
    static std::string crLfBytes (const juce::String& text);

    juce::File file;
    kestro::platform::FileDescriptor folder; // when open in a kept folder
    kestro::platform::AppendFile out;
    juce::int64 size = 0; // of the open file: as last seen, plus what this object wrote since
    juce::uint32 lastCheckMs = 0;
    juce::int64 stampSecond = -1;
    juce::String stamp;
    juce::CriticalSection lock;
    bool isOpen = false;
    std::atomic<bool> echo { false };
    juce::int64 rollAtBytes = 0;
    const int mode;

    JUCE_DECLARE_NON_COPYABLE (LogFile)
};
} // namespace backend
