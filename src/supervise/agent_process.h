// The supervision agent's process: start-up, the loop of passes, the end.
#pragma once

// Start-up: 0, or -1 (logged) when the agent cannot serve.
int ZorSupervise();
// The process entry: 0 after a stop (or a finished upgrade), 1 on failure.
int SuperviseMain();
