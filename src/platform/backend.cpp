/*
 * Holds the single installed backend as a global pointer. backend() is fatal without one, and
 * install_backend swaps the pointer and returns the previous one.
 */
#include "platform/backend.hpp"

#include "platform/fatal.hpp"

namespace qv {

namespace {
Backend* g_backend = nullptr;
}

Backend& backend() {
  if (g_backend == nullptr) fatal("no platform backend installed");
  return *g_backend;
}

Backend* install_backend(Backend* b) {
  Backend* old = g_backend;
  g_backend = b;
  return old;
}

bool backend_installed() { return g_backend != nullptr; }

// Releases its id only while a backend is installed, so a texture that outlives the backend never
// reaches the fatal path.
Texture::~Texture() {
  if (backend_installed()) backend().texture_release(id_);
}

}  // namespace qv
