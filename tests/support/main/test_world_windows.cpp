#include "support/test_world.h"

#include <stdlib.h>
#include <windows.h>

namespace vantorine::testing {

// Under Wine the tests run with the Linux environment they were started in; of the world only
// the proxy settings matter here (libcurl reads them on Windows too). The folders, display and
// bus are Wine's own.
void enter_test_world() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ftp_proxy", "no_proxy",
                           "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "FTP_PROXY", "NO_PROXY"}) {
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
  }
}

void leave_test_world() {}

}  // namespace vantorine::testing
