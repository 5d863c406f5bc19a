// GStreamer's start-up, the hook that gives every ICE agent consent
// freshness, and the process's count of connections still closing.
#include "platform/webrtc/process.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/webrtc.hpp"
#include "platform/webrtc/gst_glue.hpp"

namespace qv {

namespace {

std::once_flag g_init_once;
std::optional<std::string> g_init_error;

// webrtcbin makes its NiceAgent without consent freshness (RFC 7675), a
// property that can only be given at construction. Without it a vanished
// peer looks connected for 50 s and more; with it the pair fails 30 s after
// the last answered check. So our agents get it at construction.
using GConstructor = GObject* (*)(GType, guint, GObjectConstructParam*);
GConstructor g_nice_constructor = nullptr;

GObject* construct_nice_agent(GType type, guint n, GObjectConstructParam* params) {
  for (guint i = 0; i < n; ++i) {
    if (g_strcmp0(params[i].pspec->name, "consent-freshness") == 0 &&
        G_VALUE_HOLDS_BOOLEAN(params[i].value))
      g_value_set_boolean(params[i].value, TRUE);
  }
  return g_nice_constructor(type, n, params);
}

void ask_for_consent_freshness() {
  // Making one webrtcbin loads libnice and registers its agent type.
  GstElement* probe = gst_element_factory_make("webrtcbin", nullptr);
  if (probe) gst_object_unref(gst_object_ref_sink(probe));
  GType agent = g_type_from_name("NiceAgent");
  if (!agent) return;
  auto* klass = static_cast<GObjectClass*>(g_type_class_ref(agent));
  if (g_object_class_find_property(klass, "consent-freshness")) {
    g_nice_constructor = klass->constructor;
    klass->constructor = construct_nice_agent;
  }
  // The class stays referenced for the life of the process.
}

// Connections that carried a channel and are not torn down yet, so that the
// program's end can wait for their closes to go out. Never destroyed: a
// session's thread may still tear down while the process ends.
struct LiveConnections {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
LiveConnections& live_connections() {
  static auto* live = new LiveConnections;
  return *live;
}

}  // namespace

void detail::init_gstreamer() {
  std::call_once(g_init_once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      g_init_error = cat("GStreamer could not start: ", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return;
    }
    GstElementFactory* f = gst_element_factory_find("webrtcbin");
    if (!f) {
      g_init_error = "GStreamer has no webrtcbin (gstreamer1.0-plugins-bad is missing)";
      return;
    }
    gst_object_unref(f);
    ask_for_consent_freshness();
  });
}

const std::optional<std::string>& detail::gstreamer_error() { return g_init_error; }

void detail::live_add() {
  auto& live = live_connections();
  std::lock_guard lock(live.mutex);
  ++live.count;
}

void detail::live_remove() {
  auto& live = live_connections();
  {
    std::lock_guard lock(live.mutex);
    --live.count;
  }
  live.changed.notify_all();
}

bool rtc_wait_for_closes(std::chrono::milliseconds limit) {
  auto& live = live_connections();
  std::unique_lock lock(live.mutex);
  return live.changed.wait_for(lock, limit, [&] { return live.count == 0; });
}

#if defined(__SANITIZE_ADDRESS__)
// Leaks that are the libraries' own, built in so that every sanitizer run of
// a binary with GStreamer in it has them without extra settings: GLib's quark
// table keeps its first block when it grows (its stack ends in g_malloc, so
// only the library can be named), and OpenSSL keeps the DTLS certificate's
// allocations to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libcrypto.so\n";
}
#endif

}  // namespace qv
