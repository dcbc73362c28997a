#pragma once
// The process entry of the application.

// Registers the application's classes and runs UIApplicationMain with the
// delegate class "AppDelegate"; answers its result as the exit status.
int quorviMain(int argc, char** argv);

// The classes that the system creates by name.
void registerQuorviClasses();

// Fills the receivers of the system's hand-offs (CarPlay, Siri, background sessions); quorviMain does it before the launch.
void installHandOffHooks();
