#include "common/shared_state.h"

namespace nimbo::common {

SharedState& State() {
  static SharedState state;
  return state;
}

}  // namespace nimbo::common
