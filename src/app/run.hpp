#pragma once

// The application's start-up: opens what the subsystems need, registers it,
// and hands the main thread to the window (or, when asked for, to the
// loopback web front end).

namespace app {

// Runs the application and ends the process with its exit status once the
// event loop ends.
// Start-up failures end the process with status 101.
int run();

}  // namespace app
