// SPDX-License-Identifier: MIT
// The simulated board announces the board version of the scene it was built from: the
// scene leaves it with the simulator, and the library takes it from here at its next
// look at the version.
#include "platform/platform.h"
#include "scene.h"

namespace tarnix::platform {

bool take_board_version(int* version) {
  return sim::take_scene_board_version(version);
}

}  // namespace tarnix::platform
