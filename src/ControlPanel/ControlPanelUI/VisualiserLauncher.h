#pragma once

// Starts the visualiser program, found below the installation directory that the tracking
// software records in the registry. Runs on the GUI thread, does not wait for the program and
// reports every outcome only to the log.
void LaunchVisualiser();
