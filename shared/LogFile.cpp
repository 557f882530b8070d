#include "shared/LogFile.h"

#include "platform/FileAppend.h"

#include <cstdio>
#include <string>

namespace backend
{
LogFile::LogFile (int fileMode) : mode (fileMode) {}

LogFile::~LogFile()
{
    const juce::ScopedLock sl (lock); // a write in progress ends first
    out.close();
}

bool LogFile::open (const juce::File& newFile, juce::int64 maxBytes)
{
    // A folder that can't be made fails the opening of the file in it.
    if (const auto parent = newFile.getParentDirectory(); parent.getFullPathName().isNotEmpty() && ! parent.isDirectory())
        parent.createDirectory();

    return open (kestro::platform::FileDescriptor(), newFile, maxBytes);
}

bool LogFile::open (kestro::platform::FileDescriptor openFolder, const juce::File& newFile, juce::int64 maxBytes)
{
    const juce::ScopedLock sl (lock);
    isOpen = false;
    out.close();
    folder = std::move (openFolder);
    file = newFile;
    rollAtBytes = maxBytes;

    // Opening creates the file with our mode and refuses links and foreign files.
    if (file == juce::File() || ! reopen() || ! rollOverIfFull())
        return false;

    isOpen = true;

    const juce::String rule = juce::String::repeatedString ("=", 49);
    // One append, so the header is never split by a roll-over.
    writeRaw ("\n" + rule + "\nNew session started\n" + rule + "\n" + "Time: " + timeText (juce::Time::getCurrentTime(), false) + "\n");
    return true;
}

void LogFile::writeLine (const juce::String& text)
{
    if (! isLogOpen() && ! echo)
        return;

    const juce::ScopedLock sl (lock);
    const auto now = juce::Time::getCurrentTime();

    // Each part of the local time is a conversion of its own: lines within a second share one text.
    if (const auto second = now.toMilliseconds() / 1000; second != stampSecond)
    {
        stampSecond = second;
        stamp = timeText (now, false);
    }

    append (stamp + " - " + text);
}

void LogFile::writeRaw (const juce::String& text)
{
    if (! isLogOpen() && ! echo)
        return;

    const juce::ScopedLock sl (lock);
    append (text);
}

void LogFile::append (const juce::String& text)
{
    if (echo)
    {
        std::fputs (text.toRawUTF8(), stderr);
        std::fflush (stderr);
    }

    if (! isOpen)
        return;

    const auto converted = crLfBytes (text);

    // Someone may have removed, renamed or rolled the log: lines go to the file at its path
    // again once that is seen. Looking costs a system call, as much as the write itself, so a
    // busy writer (the service, a line per request) looks every checkIntervalMs, not per line.
    const auto now = juce::Time::getMillisecondCounter();

    if (! out.isOpen() || now - lastCheckMs >= (juce::uint32) checkIntervalMs)
    {
        lastCheckMs = now;

        // A line that can't be written now is dropped; the next one tries again.
        if (! isStillThere (size) && ! reopen())
            return;
    }

    // A long-running writer (the service) must not grow its log without end.
    rollOverIfFull();

    if (out.append (converted.data(), converted.size()))
        size += (juce::int64) converted.size();
}

bool LogFile::reopen()
{
    lastCheckMs = juce::Time::getMillisecondCounter();

    if (! (folder.isValid() ? out.openIn (folder, file.getFileName(), mode) : out.open (file, mode)))
        return false;

    size = out.getSize();
    return size >= 0;
}

bool LogFile::isStillThere (juce::int64& currentSize) const
{
    return folder.isValid() ? out.isStillIn (folder, file.getFileName(), currentSize) : out.isStillAt (file, currentSize);
}

bool LogFile::rollOverIfFull()
{
    if (rollAtBytes <= 0 || size < rollAtBytes)
        return true;

    // Another process writing this log may roll it at the same time: one at a time, and only
    // while the path still names the full file, so a log it has just started is never moved aside.
    out.lock();
    juce::int64 current = 0;

    if (isStillThere (current) && current >= rollAtBytes)
    {
        const auto rolledName = file.getFileName() + ".1";

        if (folder.isValid())
        {
            kestro::platform::FileAppend::renameIn (folder, file.getFileName(), rolledName);
        }
        else
        {
            const auto rolled = file.getSiblingFile (rolledName);
            rolled.deleteFile();
            kestro::platform::FileAppend::rename (file, rolled);
        }
    }

    return reopen(); // closing releases the lock
}

void LogFile::flush()
{
    if (isLogOpen())
    {
        const juce::ScopedLock sl (lock);
    }
}

bool LogFile::isLogOpen() const
{
    const juce::ScopedLock sl (lock);
    return isOpen;
}

juce::File LogFile::getFile() const
{
    const juce::ScopedLock sl (lock);
    return file;
}

juce::String LogFile::timeText (juce::Time time, bool use24HourClock)
{
    return time.toString (true, true, true, use24HourClock);
}

juce::String LogFile::shortened (const juce::String& text, int maxChars)
{
    const auto length = text.length();

    if (length <= maxChars)
        return text;

    const auto lineBreak = text.endsWithChar ('\n') ? juce::String ("\n") : juce::String();
    return text.substring (0, maxChars) + " [" + juce::String (length - maxChars) + " characters left out]" + lineBreak;
}

juce::String LogFile::withCrLf (const juce::String& text)
{
    const auto bytes = crLfBytes (text);
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

std::string LogFile::crLfBytes (const juce::String& text)
{
    // '\r' and '\n' never occur inside a UTF-8 sequence, so bytes can be scanned directly.
    std::string out;
    out.reserve ((size_t) text.getNumBytesAsUTF8() + 16);
    char previous = 0;

    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (*p == '\n' && previous != '\r')
            out += '\r';

        out += *p;
        previous = *p;
    }

    return out;
}
} // namespace backend
