#include "app/MessageThreadProbe.h"
#include "app/AppTrace.h"
#include "support/ProgramTrace.h"
#include "support/Pump.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if KESTRO_TEST_HOOKS
namespace
{
/** Sets an environment variable for the test's lifetime. */
struct ProbeEnvironment
{
    ProbeEnvironment (const char* n, const juce::String& value) : name (n), previous (juce::SystemStats::getEnvironmentVariable (n, {}))
    {
        setenv (name, value.toRawUTF8(), 1);
    }
    ~ProbeEnvironment() { setenv (name, previous.toRawUTF8(), 1); }
    const char* name;
    juce::String previous;
};
} // namespace

TEST (MessageThreadProbe, NotesABlockedMessageThreadWithTheStepItStayedIn)
{
    juce::TemporaryFile traceFile (".txt");
    kestro::test::ProgramTrace trace (traceFile.getFile());
    ProbeEnvironment traceSetting { "KESTRO_TEST_TRACE", traceFile.getFile().getFullPathName() };
    ProbeEnvironment probeSetting { "KESTRO_STALL_PROBE", "1" };

    const auto probe = MessageThreadProbe::startIfAsked();
    ASSERT_NE (probe, nullptr);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return trace.count ("message loop running after ") == 1; }));

    // A step that holds the thread is a stall, named by the step it held it in. The probe's
    // message may be posted a little after the hold began, so the stall is a little shorter.
    juce::MessageManager::callAsync ([]
                                     {
                                         appTrace ("blocking step");
                                         appStep ("blocking part");
                                         juce::Thread::sleep (300);
                                         appTrace ("after blocking"); });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return trace.last ("stall ").contains ("after blocking"); }))
        << trace.text();

    const auto stall = trace.last ("stall ");
    EXPECT_GT (stall.getDoubleValue(), 150.0) << stall;
    EXPECT_TRUE (stall.contains ("to 'after blocking', longest after 'blocking part' (")) << stall;
    EXPECT_GT (stall.fromLastOccurrenceOf ("(", false, false).getIntValue(), 150) << stall;
}

TEST (MessageThreadProbe, NoneWithoutTheSetting)
{
    ProbeEnvironment probeSetting { "KESTRO_STALL_PROBE", {} };
    EXPECT_EQ (MessageThreadProbe::startIfAsked(), nullptr);
}
#endif
