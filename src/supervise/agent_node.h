// The agent's hold on its node: attaching, and stopping and restarting the
// node around an upgrade.
#pragma once

// Detaches (the queue files closed first). Safe when not attached.
void DetachFromNode();

// Detaches, starts "zor -cabort -y -T" and polls every second until the
// node can no longer be attached. False (logged) when the stop command
// cannot be started.
bool StopNodeForUpgrade();

// Starts "zor -T" when the agent's own program was replaced, else "zor".
// False (logged) when it cannot be started.
bool RestartNode(bool agentReplaced);
