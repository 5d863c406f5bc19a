#include "main/profile.hpp"

namespace qv {

// The nickname file comes with the profile code; until then every run starts
// as "Player" and nothing is saved.
Profile load_profile() {
  Profile p;
  p.path = make_err("profile not available");
  p.nickname = "Player";
  return p;
}

}  // namespace qv
