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

void Screen::set (int screenId)
{
    current = screenId;
    listeners.call ([this] (Listener& l)
                    { l.screenChanged (*this); });
}
