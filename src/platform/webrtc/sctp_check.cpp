#include "platform/webrtc/sctp_check.hpp"

#include <algorithm>

#include "platform/webrtc/sctp_bytes.hpp"

namespace qv {

namespace {

using namespace detail;

constexpr std::size_t TAGS_KEPT = 8;
constexpr std::uint32_t DCEP = 50;  // data channel set-up (RFC 8832)
constexpr std::uint8_t DCEP_OPEN = 3;
constexpr std::uint8_t FIRST_FRAGMENT = 0x02;
constexpr std::uint8_t REFLECTED_TAG = 0x01;  // the T flag of ABORT and SHUTDOWN COMPLETE
constexpr std::uint32_t OUTGOING_RESET = 13;
constexpr std::uint32_t RECONFIG_ANSWER = 16;
constexpr std::uint32_t PERFORMED = 1, IN_PROGRESS = 6;  // results of a reset request
constexpr std::size_t ANSWERS_KEPT = 4;
constexpr std::size_t RESET_HEADER = 16;  // parameter header, sequence numbers, last TSN
constexpr std::size_t ANSWER_SIZE = 12;   // parameter header, sequence number, result

template <class T>
void keep(std::vector<T>& v, T item, std::size_t limit = TAGS_KEPT) {
  if (v.size() == limit) v.erase(v.begin());
  v.push_back(item);
}

// DATA's header, or I-DATA's (RFC 8260), which has a message id before the
// PPID; none for other chunks. Both carry the stream at byte 8 and, in a
// message's first fragment, the PPID in the header's last four bytes.
std::size_t data_header(std::uint8_t type) {
  if (type == SCTP_DATA) return 16;
  if (type == SCTP_I_DATA) return 20;
  return 0;
}

bool open_request(const std::uint8_t* c, std::size_t length) {
  const std::size_t header = data_header(c[0]);
  return header > 0 && length > header && (c[1] & FIRST_FRAGMENT) && be32(c + header - 4) == DCEP &&
         c[header] == DCEP_OPEN;
}

// Each parameter of a RE-CONFIG chunk with its type and length, until one
// does not fit.
template <class F>
void each_parameter(const std::uint8_t* c, std::size_t length, F f) {
  for (std::size_t q = 4; q + 4 <= length;) {
    const std::size_t size = be16(c + q + 2);
    if (size < 4 || size > length - q) break;
    f(be16(c + q), c + q, size);
    q += (size + 3) & ~std::size_t{3};
  }
}

bool reflected(const std::uint8_t* c) {
  return (c[0] == SCTP_ABORT || c[0] == SCTP_SHUTDOWN_COMPLETE) && (c[1] & REFLECTED_TAG);
}

}  // namespace

void VerificationTags::offer(std::uint32_t tag) { keep(offered_, tag); }
void VerificationTags::pair(std::uint32_t local, std::uint32_t peer) {
  keep(pairs_, Pair{local, peer});
}

void VerificationTags::sent(const std::uint8_t* p, std::size_t n) {
  if (n < SCTP_COMMON_HEADER) return;
  const std::uint32_t tag = be32(p + 4);
  bool handshake = false;
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    if ((c[0] == SCTP_INIT || c[0] == SCTP_INIT_ACK) && length >= 20) {
      offer(be32(c + 4));
      if (c[0] == SCTP_INIT_ACK) pair(be32(c + 4), tag);
      handshake = true;
    } else if (reflected(c)) {
      handshake = true;
    }
  });
  if (handshake) return;
  unsettled_ = false;
  // The far side's tag is the same: a restart, if one was tried, did not
  // take, and ours is what it was.
  if (peer_ == tag) return;
  peer_ = tag;
  local_.reset();
  for (auto it = pairs_.rbegin(); it != pairs_.rend(); ++it) {
    if (it->peer == tag) {
      local_ = it->local;
      break;
    }
  }
}

bool VerificationTags::genuine(const std::uint8_t* p, std::size_t n) {
  if (!sctp_checksum_ok(p, n)) return false;
  const std::uint32_t tag = be32(p + 4);
  bool init = false, cookie = false, other_tag = false;
  std::optional<std::uint32_t> init_ack;
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    if (c[0] == SCTP_INIT) init = true;
    if (c[0] == SCTP_INIT_ACK && length >= 20) init_ack = be32(c + 4);
    if (c[0] == SCTP_COOKIE_ECHO) cookie = true;
    if (reflected(c)) other_tag = true;
  });
  if (init || other_tag) return false;
  const bool ours = std::find(offered_.begin(), offered_.end(), tag) != offered_.end();
  if (init_ack) {
    if (ours) pair(tag, *init_ack);
    return ours;
  }
  // A cookie under another tag of ours may restart the association.
  if (cookie && local_ && tag != *local_) unsettled_ = true;
  if (unsettled_) return false;
  if (local_) return tag == *local_;
  return peer_ ? false : ours;  // still shaking hands
}

bool StreamGate::is_open(std::uint16_t stream) const {
  return std::find(open_.begin(), open_.end(), stream) != open_.end();
}

bool StreamGate::has_ended(std::uint16_t stream) const {
  return std::find(ended_.begin(), ended_.end(), stream) != ended_.end();
}

bool StreamGate::answered(std::uint32_t request) const {
  return std::find(answered_.begin(), answered_.end(), request) != answered_.end();
}

void StreamGate::sent(const std::uint8_t* p, std::size_t n) {
  if (n < SCTP_COMMON_HEADER) return;
  // Under another tag the association may have restarted, and usrsctp
  // numbers the far side's requests afresh.
  if (be32(p + 4) != tag_) {
    tag_ = be32(p + 4);
    answered_.clear();
  }
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    if (open_request(c, length)) {
      auto stream = static_cast<std::uint16_t>(be16(c + 8));
      if (!is_open(stream)) open_.push_back(stream);
    } else if (c[0] == SCTP_RECONFIG) {
      each_parameter(c, length, [&](std::uint32_t type, const std::uint8_t* q, std::size_t size) {
        if (type != RECONFIG_ANSWER || size < ANSWER_SIZE) return;
        // Only these two come after usrsctp has counted the request.
        const std::uint32_t request = be32(q + 4), result = be32(q + 8);
        if ((result == PERFORMED || result == IN_PROGRESS) && !answered(request))
          keep(answered_, request, ANSWERS_KEPT);
      });
    }
  });
}

void StreamGate::refused(const std::uint8_t* p, std::size_t n, bool genuine,
                         std::vector<std::size_t>& out) {
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    bool may = true;
    if (const std::size_t header = data_header(c[0]); header > 0 && length >= header) {
      auto stream = static_cast<std::uint16_t>(be16(c + 8));
      if (!is_open(stream) && genuine && !far_opened_ && open_request(c, length)) {
        far_opened_ = true;
        open_.push_back(stream);
      }
      may = is_open(stream);
    } else if (c[0] == SCTP_RECONFIG) {
      each_parameter(c, length, [&](std::uint32_t type, const std::uint8_t* q, std::size_t size) {
        if (type != OUTGOING_RESET || size < RESET_HEADER) return;
        // A request usrsctp has answered is only answered again, and resets
        // nothing: the far side repeats it when our answer was lost, maybe
        // after the stream has ended here.
        const bool repeat = genuine && answered(be32(q + 4));
        // A reset of no stream in particular resets every one.
        may = may && size >= RESET_HEADER + 2;
        for (std::size_t s = RESET_HEADER; s + 2 <= size; s += 2) {
          const auto stream = static_cast<std::uint16_t>(be16(q + s));
          may = may && (is_open(stream) || (repeat && has_ended(stream)));
        }
      });
    }
    if (!may) out.push_back(static_cast<std::size_t>(c - p));
  });
}

void StreamGate::ended(std::uint16_t stream) {
  if (!is_open(stream)) return;
  std::erase(open_, stream);
  if (!has_ended(stream)) ended_.push_back(stream);
}

void SctpCheck::outbound(const std::uint8_t* p, std::size_t n) {
  std::lock_guard lock(mutex_);
  tags_.sent(p, n);
  gate_.sent(p, n);
}

SctpCheck::Verdict SctpCheck::inbound(const std::uint8_t* p, std::size_t n,
                                      std::vector<std::uint8_t>& kept) {
  std::lock_guard lock(mutex_);
  const bool genuine = tags_.genuine(p, n);
  refused_.clear();
  gate_.refused(p, n, genuine, refused_);
  if (refused_.empty()) return {Pass::Whole, genuine};
  // usrsctp drops it anyway.
  if (!sctp_checksum_ok(p, n)) return {Pass::None, false};
  kept.assign(p, p + SCTP_COMMON_HEADER);
  std::size_t next = 0;
  bool any = false;
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    const auto at = static_cast<std::size_t>(c - p);
    if (next < refused_.size() && refused_[next] == at) {
      ++next;
      return;
    }
    const std::size_t padded = std::min((length + 3) & ~std::size_t{3}, n - at);
    kept.insert(kept.end(), c, c + padded);
    any = true;
  });
  if (!any) return {Pass::None, false};
  const std::uint32_t sum = sctp_checksum(kept.data(), kept.size());
  for (int i = 0; i < 4; ++i) kept[8 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  return {Pass::Kept, genuine};
}

void SctpCheck::ended(std::uint16_t stream) {
  std::lock_guard lock(mutex_);
  gate_.ended(stream);
}

bool SctpCounts::outbound(const std::uint8_t* p, std::size_t n) {
  check.outbound(p, n);
  delivery.sent(p, n);
  return tally.sent(p, n);
}

SctpCheck::Pass SctpCounts::inbound(const std::uint8_t* p, std::size_t n,
                                    std::vector<std::uint8_t>& kept) {
  const auto verdict = check.inbound(p, n, kept);
  if (verdict.genuine) {
    const bool whole = verdict.pass == SctpCheck::Pass::Whole;
    tally.received(whole ? p : kept.data(), whole ? n : kept.size());
    delivery.received(whole ? p : kept.data(), whole ? n : kept.size());
  }
  return verdict.pass;
}

}  // namespace qv
