/*
 * Runs the service program as a child process and drives it as a user at a console would, through
 * its standard input and signals. start launches it with its output sent to a temporary file and,
 * unless told otherwise, polls with a real client until a ping succeeds. The other methods act on
 * that process and give false, -1 or nothing at all before a start.
 */
#include "support/CorvaneConsole.h"

#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "platform/Folders.h"
#include "shared/PipeProtocol.h"
#include "support/Subprocess.h"

namespace kestro::test
{
// Defined here because the header only declares Subprocess, and unique_ptr needs the full type to
// destroy it.
CorvaneConsole::CorvaneConsole() = default;

CorvaneConsole::~CorvaneConsole()
{
    // Stopped as a user stops it (SIGTERM acts like Enter), so it takes its socket along.
    if (process != nullptr)
        process->terminate (30000);

    outputFile.deleteFile();
}

juce::File CorvaneConsole::program() { return juce::File (KESTRO_BIN_DIR).getChildFile ("com.kestro.Corvane.exe"); }

juce::File CorvaneConsole::socketFile() { return backend::installer::getServiceSocketFile(); }

juce::File CorvaneConsole::logFile()
{
    return platform::folder (platform::FolderKind::temp).getChildFile ("Kestro/Corvane/console.log");
}

juce::String CorvaneConsole::logText() { return logFile().loadFileAsString(); }

juce::Result CorvaneConsole::start (const juce::StringPairArray& environment, const juce::StringArray& arguments, bool waitForPing)
{
    process = std::make_unique<Subprocess>();
    outputFile = platform::folder (platform::FolderKind::temp).getNonexistentChildFile ("corvane-output", ".txt");

    Subprocess::Options options;
    options.arguments.add (program().getFullPathName());
    options.arguments.addArray (arguments);
    options.environmentSet = environment;
    // The pipe is what stopWithEnter writes to and closeInput closes.
    options.stdinPipe = true;
    options.outputFile = outputFile;

    if (auto started = process->start (options); started.failed())
        return started;

    if (! waitForPing)
        return juce::Result::ok();

    backend::installer::WindowsPrivilegedInstallerService client (socketFile());
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (client.ping())
            return juce::Result::ok();

        // A program that has already exited won't answer, so the rest of the 30 seconds is not
        // waited out.
        if (! process->isRunning())
            break;

        juce::Thread::sleep (20);
    }

    // The message takes in the output and the log before the process is killed.
    const auto failure = "The service did not answer a ping. Output:\n" + getOutput() + "\nLog:\n" + logText();
    kill();
    return juce::Result::fail (failure);
}

bool CorvaneConsole::stopWithEnter (int timeoutMs)
{
    if (process == nullptr)
        return false;

    // The newline stands for the Enter key.
    process->writeToStdin ("\n");

    if (! process->waitForExit (timeoutMs))
    {
        kill();
        return false;
    }

    // The exit code alone is not enough: the closing message must also be in the output file,
    // which is read after the exit.
    return process->getExitCode() == 0 && getOutput().contains ("Service stopped.");
}

void CorvaneConsole::closeInput()
{
    if (process != nullptr)
        process->closeStdin();
}

void CorvaneConsole::kill()
{
    if (process != nullptr)
    {
        // Signal 9 can't be caught, and it goes to the whole group, so children in it end too. The
        // wait after it gives the process up to five seconds to be gone.
        process->signalGroup (9);
        process->waitForExit (5000);
    }
}

void CorvaneConsole::signal (int signalNumber)
{
    if (process != nullptr)
        process->signalGroup (signalNumber);
}

bool CorvaneConsole::waitForExit (int timeoutMs) { return process != nullptr && process->waitForExit (timeoutMs); }
int CorvaneConsole::getExitCode() const { return process != nullptr ? process->getExitCode() : -1; }
bool CorvaneConsole::isRunning() const { return process != nullptr && process->isRunning(); }
int CorvaneConsole::getPid() const { return process != nullptr ? process->getPid() : -1; }
// Reads the whole file anew on each call, so it also works while the program is running.
juce::String CorvaneConsole::getOutput() const { return outputFile.loadFileAsString(); }
} // namespace kestro::test
