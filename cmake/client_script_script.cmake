# Run with -DOUTPUT=... -DMODULES=a.js;b.js;c.js -DRELEASE_VERSION=x.y.z
# The modules are copied between an opening and a closing line, with CR LF line ends like every
# client file (file(READ) drops the CR of each line end, so they are put back), and the release
# number in place of @CORVANE_RELEASE_VERSION@.
# tests/client/load-client-script.mjs builds the same text for the node and browser tests: keep
# the two in step.
set(crlf "\r\n")
set(text "/* The browser client: login, the WebSocket session with the host, picture playback, control and${crlf}")
string(APPEND text "   the bridge to the gateway page that may frame this page. Built from the modules in${crlf}")
string(APPEND text "   vantorine-windows/client/src/; edit those, not this file. */${crlf}")
string(APPEND text "(function () {${crlf}  \"use strict\";${crlf}  var crv = {};${crlf}")
foreach(module IN LISTS MODULES)
  file(READ ${module} content)
  string(REPLACE "\n" "${crlf}" content "${content}")
  string(REPLACE "@CORVANE_RELEASE_VERSION@" "${RELEASE_VERSION}" content "${content}")
  string(APPEND text "${crlf}${content}")
endforeach()
string(APPEND text "})();${crlf}")
file(WRITE ${OUTPUT} "${text}")
