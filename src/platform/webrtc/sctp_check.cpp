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
constexpr std::size_t DATA_HEADER = 16;
constexpr std::size_t RESET_HEADER = 16;  // parameter header, sequence numbers, last TSN

template <class T>
void keep(std::vector<T>& v, T item) {
  if (v.size() == TAGS_KEPT) v.erase(v.begin());
  v.push_back(item);
}

bool open_request(const std::uint8_t* c, std::size_t length) {
  return c[0] == SCTP_DATA && length > DATA_HEADER && (c[1] & FIRST_FRAGMENT) &&
         be32(c + 12) == DCEP && c[DATA_HEADER] == DCEP_OPEN;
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

void StreamGate::sent(const std::uint8_t* p, std::size_t n) {
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    if (!open_request(c, length)) return;
    auto stream = static_cast<std::uint16_t>(be16(c + 8));
    if (!is_open(stream)) open_.push_back(stream);
  });
}

void StreamGate::refused(const std::uint8_t* p, std::size_t n, bool genuine,
                         std::vector<std::size_t>& out) {
  each_chunk(p, n, [&](const std::uint8_t* c, std::size_t length) {
    bool may = true;
    if ((c[0] == SCTP_DATA && length >= DATA_HEADER) || (c[0] == SCTP_I_DATA && length >= 20)) {
      auto stream = static_cast<std::uint16_t>(be16(c + 8));
      if (!is_open(stream) && genuine && !far_opened_ && open_request(c, length)) {
        far_opened_ = true;
        open_.push_back(stream);
      }
      may = is_open(stream);
    } else if (c[0] == SCTP_RECONFIG) {
      for (std::size_t q = 4; q + 4 <= length;) {
        const std::size_t size = be16(c + q + 2);
        if (size < 4 || size > length - q) break;
        // A reset of no stream in particular resets every one.
        if (be16(c + q) == OUTGOING_RESET && size >= RESET_HEADER) {
          may = may && size >= RESET_HEADER + 2;
          for (std::size_t s = q + RESET_HEADER; s + 2 <= q + size; s += 2)
            may = may && is_open(static_cast<std::uint16_t>(be16(c + s)));
        }
        q += (size + 3) & ~std::size_t{3};
      }
    }
    if (!may) out.push_back(static_cast<std::size_t>(c - p));
  });
}

void StreamGate::ended(std::uint16_t stream) { std::erase(open_, stream); }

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
