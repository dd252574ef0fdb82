// The operator's confirmation of a stop or abort.
#pragma once

// Asks "ZOR is running now, stop it (Y/N)?" and reads one key from the
// terminal. True for "y" or "Y". Any other key, and a standard input that
// is not a terminal (a script must never block here), refuse: then
// "\nStop process is terminated\n" is printed.
bool ConfirmStop();
