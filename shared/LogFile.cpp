#include "shared/LogFile.h"

#include "platform/FileAppend.h"

#include <string>

namespace backend
{
LogFile::LogFile (int fileMode) : mode (fileMode) {}

LogFile::~LogFile()
{
    const juce::ScopedLock sl (lock); // a write in progress ends first
}

bool LogFile::open (const juce::File& newFile, juce::int64 maxBytes)
{
    const juce::ScopedLock sl (lock);
    file = newFile;
    rollAtBytes = maxBytes;

    const auto folder = file.getParentDirectory();

    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        if (folder.getFullPathName().isEmpty() || ! folder.createDirectory().wasOk())
            return false;

    if (! rollOverIfFull())
        return false;

    // An empty append creates the file with our mode and refuses links and foreign files.
    if (! kestro::platform::FileAppend::append (file, "", 0, mode))
        return false;

    isOpen = true;

    const juce::String rule = juce::String::repeatedString ("=", 49);
    // One append, so the header is never split by a roll-over.
    writeRaw ("\n" + rule + "\nNew session started\n" + rule + "\n" + "Time: " + timeText (juce::Time::getCurrentTime(), false) + "\n");
    return true;
}

void LogFile::writeLine (const juce::String& text)
{
    if (! isLogOpen())
        return;

    const juce::ScopedLock sl (lock);
    append (timeText (juce::Time::getCurrentTime(), false) + " - " + text);
}

void LogFile::writeRaw (const juce::String& text)
{
    if (! isLogOpen())
        return;

    const juce::ScopedLock sl (lock);
    append (text);
}

void LogFile::append (const juce::String& text)
{
    const auto converted = withCrLf (text);

    // A long-running writer (the service) must not grow its log without end.
    rollOverIfFull();

    // A line that can't be written now is dropped; the next one tries again.
    kestro::platform::FileAppend::append (file, converted.toRawUTF8(), converted.getNumBytesAsUTF8(), mode);
}

bool LogFile::rollOverIfFull()
{
    if (rollAtBytes <= 0 || ! file.existsAsFile() || file.getSize() < rollAtBytes)
        return true;

    const juce::File rolled (file.getFullPathName() + ".1");
    rolled.deleteFile();
    return kestro::platform::FileAppend::rename (file, rolled);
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

juce::String LogFile::withCrLf (const juce::String& text)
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

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace backend
