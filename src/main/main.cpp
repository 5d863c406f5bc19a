#include "main/app_icon.hpp"
#include "main/game_main.hpp"
#include "network/net_session.hpp"
#include "platform/window.hpp"

namespace {

qv::WindowConf window_conf() {
  qv::WindowConf conf;
  conf.title = "Quelvar";
  conf.width = 960;
  conf.height = 540;
  conf.resizable = true;
  conf.fullscreen = false;
  conf.high_dpi = false;
  conf.sample_count = 1;
  conf.icon = qv::make_app_icon();
  return conf;
}

}  // namespace

int main() {
  qv::WindowConf conf = window_conf();
  qv::win_run(conf, qv::game_main());
  // The window is gone and with it every session; their threads are still
  // closing the connections, and the peers hear of it only if those closes
  // go out before the process ends.
  qv::wait_for_session_closes();
  return 0;
}
