// Running a test program inside a private network namespace (scripts/netns.sh).
#pragma once

// Call first thing in main. Outside the namespace it replaces the process with the same program
// run through scripts/netns.sh (so every datagram stays inside), and never returns; inside it, or
// when only listing the tests, it returns at once. The exit status is the program's, or 77 (SKIP)
// when the namespace cannot be made, or 1 under CI=true.
void RunInPrivateNetwork(int argc, char** argv);
// The same for a program that also builds windows: inside, the host name stays this machine's, which
// the display's authority entry (xvfb-run's) is made out to.
void RunInPrivateNetworkWithDisplay(int argc, char** argv);

// True inside the namespace that scripts/netns.sh makes.
bool InPrivateNetwork();
