/*
 * Generates the program's entry point, which creates and runs the application class.
 */
#include "app/KestroInstallerApplication.h"

START_JUCE_APPLICATION (KestroInstallerApplication)
