// What the sound boost's own files share: the host and the program folder.
#pragma once

#include <filesystem>

namespace nimbo::soundboost {

class SoundBoostHost;

// The host installed by SetHost, or null. Main thread only.
SoundBoostHost* CurrentHost();

// AppDir (the program folder) as a path.
std::filesystem::path AppDirPath();

}  // namespace nimbo::soundboost
