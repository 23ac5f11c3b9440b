// Launches the tunnel agent the way the desktop program does, prints "launched", then waits to
// be killed. Tests kill it with SIGKILL and check that the agent and the agent's own children
// die with it. The fake agent's child is one that stays beside it ("1", the default) or one
// that daemonises ("detached"; see fake_agent.js).
//
// agent-launcher <agent script> <report file> [1|detached]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agent_process/agent_process.h"
#include "native/system_services.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: agent-launcher <agent script> <report file> [1|detached]\n");
    return 2;
  }
  ::setenv("CORVANE_AGENT_PATH", argv[1], 1);
  ::setenv("FAKE_AGENT_REPORT", argv[2], 1);
  ::setenv("FAKE_AGENT_CHILD", argc == 4 ? argv[3] : "1", 1);
  auto agent = corvane::launch_tunnel_agent("launcher-password-1234", 8787,
                                            corvane::system_agent_launch_services());
  if (!agent) {
    std::printf("failed %s\n", agent.error_text().c_str());
    return 1;
  }
  std::printf("launched %ld\n", static_cast<long>(::getpid()));
  std::fflush(stdout);
  for (;;) ::pause();
}
