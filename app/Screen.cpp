/*
 * Keeps the number of the current screen and passes each set on to the registered listeners; an
 * attachment registers in its constructor and unregisters in its destructor, so the Screen must
 * outlive its attachments.
 */
#include "app/Screen.h"

Screen::Attachment::Attachment (Screen& s) : screen (s)
{
    screen.addListener (this);
}

Screen::Attachment::~Attachment()
{
    screen.removeListener (this);
}

void Screen::Attachment::screenChanged (Screen& s)
{
    if (callback)
        callback (s);
}

juce::String Screen::nameOf (int screenId)
{
    switch (screenId)
    {
        case login:
            return "login";
        case loading:
            return "loading";
        case catalog:
            return "catalog";
        default:
            return juce::String (screenId);
    }
}

void Screen::set (int screenId)
{
    current = screenId;
    listeners.call ([this] (Listener& l)
                    { l.screenChanged (*this); });
}
