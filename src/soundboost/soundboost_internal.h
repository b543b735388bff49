// What the sound boost's own files share: the host and the program folder.
#pragma once

#include <filesystem>

namespace nimbo::soundboost {

class SoundBoostHost;

// The host installed by SetHost, or null. Main thread only.
SoundBoostHost* CurrentHost();

// The session's sound boost (session_owner.cpp). A command of a page whose
// process does not own it, while another does: the page is told the owner's
// state and true comes back (the command is not applied).
bool RefuseCommandOfNonOwner();
// The owner's state report, published for the other identities' pages.
void PublishState();
// Lets go of the session's sound boost.
void ReleaseOwnership();

}  // namespace nimbo::soundboost
