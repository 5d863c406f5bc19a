/*
 * Creates the run time, turning a standard exception from its construction into an error result.
 */
#include "platform/runtime.hpp"

#include <exception>

namespace qv {

Result<std::unique_ptr<Runtime>> rt_new_single_thread() {
  try {
    return std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    return make_err(e.what());
  }
}

}  // namespace qv
