#include "platform/webrtc/send_path.hpp"

#include <cstdio>
#include <thread>
#include <vector>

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
    if (path.counts.outbound(p, n) && path.reset_delay.count() > 0)
      std::this_thread::sleep_for(path.reset_delay);
  });
  return GST_PAD_PROBE_OK;
}

// What the far side sends, checked before usrsctp sees it: the buffer as
// it may go on (the same one, a new one without the chunks kept out, or
// none), with the reference passed on.
GstBuffer* take_in(SendPath& path, GstBuffer* buffer) {
  GstMapInfo m;
  if (!gst_buffer_map(buffer, &m, GST_MAP_READ)) return buffer;
  std::vector<std::uint8_t> kept;
  const auto pass = path.counts.inbound(m.data, m.size, kept);
  gst_buffer_unmap(buffer, &m);
  if (pass == detail::SctpCheck::Pass::Whole) return buffer;
  GstBuffer* out = nullptr;
  if (pass == detail::SctpCheck::Pass::Kept) {
    out = gst_buffer_new_memdup(kept.data(), kept.size());
    gst_buffer_copy_into(out, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
  }
  gst_buffer_unref(buffer);
  return out;
}

GstPadProbeReturn on_sctp_in(GstPad*, GstPadProbeInfo* info, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  // Whatever DTLS let through came from the far side itself: it is alive.
  path.heard = std::chrono::steady_clock::now().time_since_epoch().count();
  GstPadProbeReturn verdict = GST_PAD_PROBE_OK;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    info->data = take_in(path, GST_PAD_PROBE_INFO_BUFFER(info));
    if (!info->data) verdict = GST_PAD_PROBE_HANDLED;  // nothing left to pass or free
  } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    info->data = list;
    for (guint i = gst_buffer_list_length(list); i > 0; --i) {
      GstBuffer* b = gst_buffer_ref(gst_buffer_list_get(list, i - 1));
      gst_buffer_list_remove(list, i - 1, 1);
      if (GstBuffer* kept = take_in(path, b)) gst_buffer_list_insert(list, i - 1, kept);
    }
    if (gst_buffer_list_length(list) == 0) verdict = GST_PAD_PROBE_DROP;
  }
  if (path.on_acknowledged && path.hold.wake_due()) path.on_acknowledged();
  return verdict;
}

// sctpdec lets go of a stream's pad once the far side has reset it, or once
// we gave up waiting for that (channel.cpp).
void on_stream_pad_removed(GstElement*, GstPad* pad, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  unsigned stream = 0;
  if (std::sscanf(GST_PAD_NAME(pad), "src_%u", &stream) == 1 && stream <= 0xffff)
    path.counts.check.ended(static_cast<std::uint16_t>(stream));
}

GstPadProbeReturn on_wire(GstPad*, GstPadProbeInfo* info, gpointer data) {
  SendPath& path = **static_cast<SendPathRef*>(data);
  each_buffer(info, [&](const guint8* p, gsize n) { path.counts.tally.reached_wire(p, n); });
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
    g_signal_connect_data(element, "pad-removed", G_CALLBACK(on_stream_pad_removed),
                          new SendPathRef(*static_cast<SendPathRef*>(data)), free_send_path_closure,
                          GConnectFlags{});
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
