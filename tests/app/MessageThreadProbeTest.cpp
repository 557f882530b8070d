/*
 * Blocks the message thread on purpose and reads in the trace file how the probe describes the
 * stall, then checks that no probe starts without its setting. The probe reports through the
 * message loop, so the tests pump it and wait for lines to appear. Everything here needs the test
 * hooks.
 */
#include "app/MessageThreadProbe.h"
#include "app/AppTrace.h"
#include "support/ProgramTrace.h"
#include "support/Pump.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if KESTRO_TEST_HOOKS
using kestro::test::ScopedEnvironment;

TEST (MessageThreadProbe, NotesABlockedMessageThreadWithTheStepItStayedIn)
{
    juce::TemporaryFile traceFile (".txt");
    kestro::test::ProgramTrace trace (traceFile.getFile());
    ScopedEnvironment traceSetting { "KESTRO_TEST_TRACE", traceFile.getFile().getFullPathName() };
    ScopedEnvironment probeSetting { "KESTRO_STALL_PROBE", "1" };

    const auto probe = MessageThreadProbe::startIfAsked();
    ASSERT_NE (probe, nullptr);
    // The block may begin only once the probe has seen the loop running, so that the stall
    // measured is the one made below.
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
    // Half of the 300 ms sleep is enough, which leaves room for a probe message posted late. The
    // number in the last bracket is the time after the named step, and the sleep falls into that
    // part.
    EXPECT_GT (stall.getDoubleValue(), 150.0) << stall;
    EXPECT_TRUE (stall.contains ("to 'after blocking', longest after 'blocking part' (")) << stall;
    EXPECT_GT (stall.fromLastOccurrenceOf ("(", false, false).getIntValue(), 150) << stall;
}

TEST (MessageThreadProbe, NoneWithoutTheSetting)
{
    ScopedEnvironment probeSetting { "KESTRO_STALL_PROBE", {} };
    EXPECT_EQ (MessageThreadProbe::startIfAsked(), nullptr);
}
#endif
