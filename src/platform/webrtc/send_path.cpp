#include "platform/webrtc/send_path.hpp"

#include <thread>

#include "platform/webrtc/gst_glue.hpp"

namespace qv {

namespace {

using detail::SendPath;
using SendPathRef = std::shared_ptr<SendPath>;

void free_send_path(gpointer data) { delete static_cast<SendPathRef*>(data); }
void free_send_path_closure(gpointer data, GClosure*) { free_send_path(data); }

template <class F>
void each_buffer(GstPadProbeInfo* info, F f) {
  auto visit = [&](GstBuffer* b) {
    GstMapInfo m;
    if (!gst_buffer_map(b, &m, GST_MAP_READ)) return;
    f(m.data, m.size);
    gst_buffer_unmap(b, &m);
  };
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    visit(GST_PAD_PROBE_INFO_BUFFER(info));
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0, n = gst_buffer_list_length(list); i < n; ++i)
      visit(gst_buffer_list_get(list, i));
  }
}

GstPadProbeReturn on_sctp_out(GstPad*, GstPadProbeInfo* info, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  each_buffer(info, [&](const guint8* p, gsize n) {
    path.delivery.sent(p, n);
    if (path.tally.sent(p, n) && path.reset_delay.count() > 0)
      std::this_thread::sleep_for(path.reset_delay);
  });
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_sctp_in(GstPad*, GstPadProbeInfo* info, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  each_buffer(info, [&](const guint8* p, gsize n) {
    path.tally.received(p, n);
    path.delivery.received(p, n);
  });
  if (path.holding.load() && path.on_acknowledged && !path.wake_posted.exchange(true))
    path.on_acknowledged();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_wire(GstPad*, GstPadProbeInfo* info, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  each_buffer(info, [&](const guint8* p, gsize n) { path.tally.reached_wire(p, n); });
  return GST_PAD_PROBE_OK;
}

// webrtcbin makes its SCTP and ICE elements as it negotiates; each gets its
// probe as it joins the pipeline, before anything has passed it.
void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
  const char* name = detail::factory_name(element);
  const char* pad_name = nullptr;
  GstPadProbeCallback probe = nullptr;
  if (g_strcmp0(name, "sctpenc") == 0) {
    pad_name = "src";
    probe = on_sctp_out;
  } else if (g_strcmp0(name, "sctpdec") == 0) {
    pad_name = "sink";
    probe = on_sctp_in;
  } else if (g_strcmp0(name, "nicesink") == 0) {
    pad_name = "sink";
    probe = on_wire;
  } else {
    return;
  }
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  if (!pad) return;
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      probe, new SendPathRef(*static_cast<SendPathRef*>(data)), free_send_path);
  gst_object_unref(pad);
}

}  // namespace

void detail::watch_send_path(GstElement* pipeline, std::shared_ptr<SendPath> path) {
  g_signal_connect_data(pipeline, "deep-element-added", G_CALLBACK(on_element_added),
                        new SendPathRef(std::move(path)), free_send_path_closure, GConnectFlags{});
}

}  // namespace qv
