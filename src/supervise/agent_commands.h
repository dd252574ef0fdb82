// What the agent does with a station's frames: the challenge, the reports,
// the file transfers and the upgrade.
#pragma once

#include <string>

// A station was accepted into slot idx: with a secret it gets its challenge.
void StationAccepted(int idx);

// Runs one request body. False when the slot must be closed (a refused or
// failed request, a failed challenge).
bool RunCommand(int idx, const std::string& body);

// The slot's upload has all its bytes. False closes the slot.
bool UploadComplete(int idx);

// An upload that cannot finish: the partial file is gone already, the
// staged ones go; nothing was stopped or replaced.
void AbortUpgrade();

// The challenge a station answers: "@ " and the lower-case hex of
// HMAC-SHA-256(secret, nonce).
std::string ChallengeAnswer(const std::string& secret, const std::string& nonce);
