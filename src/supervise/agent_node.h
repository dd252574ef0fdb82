// The agent's hold on its node: attaching, and stopping and restarting the
// node around an upgrade.
#pragma once

// Detaches (the queue files closed first). Safe when not attached.
void DetachFromNode();

// Detaches, starts "zor -cabort -y -T" (the stop spares this agent, the
// node's own) or, for a node started after this agent, "zor -cabort -y", and
// polls every second until the node can no longer be attached and the
// command has ended. False
// (logged) when the stop command cannot be started, or when the node is
// still up after 120 s.
bool StopNodeForUpgrade(bool spareThisAgent = true);

// Runs "zor -T" when the agent's own program was replaced, else "zor", and
// waits for it; then asks, as zorchksys does, until the kernel serves. True
// only when the start command succeeded and the kernel serves; false is
// logged.
bool RestartNode(bool agentReplaced);
