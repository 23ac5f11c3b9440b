#!/usr/bin/env bash
# tests/platform/windows/system/desktop-services.sh <Windows bin folder> <test CA folder>
#
# The desktop program's Windows services and the Windows updater under Wine, in a fresh Wine
# prefix of their own, inside a user, network and mount namespace (tests/updater/
# in-test-namespace.sh) where a node server plays the update host on 127.0.0.1:443:
# - the protected password round-trips for its user, and a settings file copied into another
#   user's folder comes back empty, its password refused with the start-up's protection text;
# - the tunnel agent, started as sharing starts it (a stand-in for runtime\node.exe, since Node
#   does not run under Wine), reports its status and error lines, and ends together with the
#   child it started when sharing stops it and when the program is killed;
# - the updater through the desktop program itself (corvane-gui.exe as Corvane.exe in a fake
#   release folder) against the local HTTPS server, each state read from the window's UI trace
#   as its update card shows it and the install button clicked on the X display as a user
#   clicks it: up to date, an update with its size, an unknown CA refused, a bad digest refused
#   with the .part file kept, and, while the program shares, a good download with plan.json and
#   apply-update.ps1 written as embedded, handed over to a stand-in powershell.exe at the
#   prefix's PowerShell path, which records its command line, the program that "parentPid"
#   names and which of the program's objects it inherited, and plays the script's side of the
#   ready protocol, upon which the program quits.
# The Windows programs come from a Windows build configured with the test update host and CA
# (CORVANE_TEST_UPDATE_HOST=updates.corvane.test, CORVANE_TEST_UPDATE_CA=<CA folder>/ca.pem) and
# the test hooks (CORVANE_TEST_HOOKS=ON, for the UI trace); the window needs an X display
# (DISPLAY), whose socket path the namespace reaches.
# Prints one "ok"/"FAIL" line per check; exits 1 when any check failed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
host=updates.corvane.test
if [[ ${CORVANE_IN_TEST_NAMESPACE:-} != 1 ]]; then
  exec "$root/tests/updater/in-test-namespace.sh" "$host" \
    env CORVANE_IN_TEST_NAMESPACE=1 bash "${BASH_SOURCE[0]}" "$@"
fi
bin=$(cd "${1:?usage: desktop-services.sh <Windows bin folder> <test CA folder>}" && pwd)
ca=$(cd "${2:?usage: desktop-services.sh <Windows bin folder> <test CA folder>}" && pwd)

wine=/usr/lib/wine/wine64
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || :
  /usr/lib/wine/wineserver -k 2>/dev/null || :
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # <what> <expected> <actual>
  if [[ $2 == "$3" ]]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "       expected: $2"
    echo "       actual:   $3"
    failures=$((failures + 1))
  fi
}
# The value of "<key>: value" in a probe's output.
value() { sed -n "s/^$1: //p" "$2" | tr -d '\r' | head -n 1; }
# The Windows form of a Linux path (Wine's drive Z: is the root folder).
winpath() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }
# Runs a Windows program as the Wine user $1 (its profile holds LOCALAPPDATA). The user is the
# one the Wine server started with, so another user's program needs a new server.
wine_user=
as_user() {
  local user=$1
  shift
  if [[ $user != "$wine_user" ]]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || :
    /usr/lib/wine/wineserver -w 2>/dev/null || :
    wine_user=$user
  fi
  USER=$user USERNAME=$user LOGNAME=$user CORVANE_TEST_RECORD_DIR="$(winpath "$record")" \
    "$wine" "$@"
}

if ! "$wine" wineboot -i >"$work/wineboot.log" 2>&1; then
  echo "FAIL the Wine prefix could not be made:"
  cat "$work/wineboot.log"
  exit 1
fi
record=$work/record
mkdir -p "$record"

echo "== protected password"
as_user alice "$bin/windows-services-probe.exe" settings-save 'Pässwort-2468' >"$work/save" 2>&1
check "the password is protected and saved" "ok" "$(value save "$work/save")"
as_user alice "$bin/windows-services-probe.exe" settings-load >"$work/load-alice" 2>&1
check "its user reads the password back" "Pässwort-2468" "$(value password "$work/load-alice")"
check "its user unprotects it" "ok" "$(value unprotect "$work/load-alice")"
alice_settings=$WINEPREFIX/drive_c/users/alice/AppData/Local/Corvane/settings.json
check "the file names the password protected" "true" \
  "$(node -e 'const s=JSON.parse(require("fs").readFileSync(process.argv[1]));
    console.log(s.rememberPassword && /^[0-9a-f]+$/.test(s.protectedPassword) &&
      !s.protectedPassword.includes(Buffer.from("Pässwort").toString("hex")))' "$alice_settings")"
bob_folder=$WINEPREFIX/drive_c/users/bob/AppData/Local/Corvane
mkdir -p "$bob_folder"
cp "$alice_settings" "$bob_folder/settings.json"
as_user bob "$bin/windows-services-probe.exe" settings-load >"$work/load-bob" 2>&1
check "another user's copy keeps its remember flag" "true" "$(value remember "$work/load-bob")"
check "another user's copy gives no password" "" "$(value password "$work/load-bob")"
check "another user's copy is refused with the protection text" "Windows 用户密码保护失败" \
  "$(value unprotect "$work/load-bob")"

echo "== tunnel agent"
agent_home=$work/agent
mkdir -p "$agent_home/host-agent" "$agent_home/runtime"
echo "// agent" >"$agent_home/host-agent/agent.js"
echo "// launch" >"$agent_home/host-agent/launch.js"
cp "$bin/agent-stand-in.exe" "$agent_home/runtime/node.exe"
export CORVANE_AGENT_PATH
CORVANE_AGENT_PATH=$(winpath "$agent_home/host-agent/agent.js")
NODE_OPTIONS=--inspect DEVICE_ID=left-over \
  as_user alice "$bin/windows-services-probe.exe" agent stop >"$work/agent-stop" 2>&1
check "the agent reports itself online" "true" "$(value online "$work/agent-stop")"
check "the agent's device code" "12345678" "$(value device "$work/agent-stop")"
check "the agent's message" "ok" "$(value message "$work/agent-stop")"
check "the agent's error line is classified" "隧道组件或设备身份目录不可访问，请检查当前用户权限和安全软件" \
  "$(value error "$work/agent-stop")"
check "runtime\\node.exe runs launch.js" "$(winpath "$agent_home/host-agent/launch.js")" \
  "$(cat "$record/agent-arguments")"
check "in the agent's folder" "$(winpath "$agent_home/host-agent")" "$(cat "$record/agent-folder")"
check "with the agent's environment" \
  "$(printf '%s\n' CORVANE_GUI=1 ACCESS_PASSWORD=Probe-Pass-2468 LOCAL_PORT=8787 \
    LOCAL_HOST=127.0.0.1 RELAY_URL=wss://relay.corvane.net/p2p/signal NODE_OPTIONS='<unset>' \
    DEVICE_ID='<unset>')" "$(cat "$record/agent-environment")"
check "the agent and its child ran" "alive alive" \
  "$(value agent-before "$work/agent-stop") $(value child-before "$work/agent-stop")"
check "stopping sharing ends the agent and its child" "gone gone" \
  "$(value agent-after "$work/agent-stop") $(value child-after "$work/agent-stop")"

rm -f "$record"/agent-pid "$record"/child-pid
# The program itself in the background (not a shell around it), so that the kill reaches it.
(
  export USER=alice USERNAME=alice LOGNAME=alice CORVANE_TEST_RECORD_DIR="$(winpath "$record")"
  exec "$wine" "$bin/windows-services-probe.exe" agent hold >"$work/agent-hold" 2>&1
) &
holder=$!
for _ in $(seq 200); do
  [[ $(value holding "$work/agent-hold") == yes ]] && break
  sleep 0.1
done
check "the held agent and its child run" "alive alive" \
  "$(value agent-before "$work/agent-hold") $(value child-before "$work/agent-hold")"
{
  kill -KILL "$holder"
  wait "$holder" || :
} 2>/dev/null
agent_pid=$(cat "$record/agent-pid")
child_pid=$(cat "$record/child-pid")
as_user alice "$bin/windows-services-probe.exe" alive "$agent_pid" "$child_pid" >"$work/alive" 2>&1
check "killing the program ends the agent and its child" "gone gone" \
  "$(value "$agent_pid" "$work/alive") $(value "$child_pid" "$work/alive")"
unset CORVANE_AGENT_PATH

echo "== updater"
powershell=$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0
mkdir -p "$powershell"
cp "$bin/fake-powershell.exe" "$powershell/powershell.exe"
# The desktop program itself as Corvane.exe, in a release folder laid out as the installer lays it.
release=$work/release
mkdir -p "$release/runtime" "$release/host-agent"
cp "$bin/corvane-gui.exe" "$release/Corvane.exe"
echo "node" >"$release/runtime/node.exe"
echo "launch" >"$release/host-agent/launch.js"
head -c 300000 /dev/urandom >"$work/installer.exe"
installer_bytes=$(stat -c %s "$work/installer.exe")
installer_sha=$(sha256sum "$work/installer.exe" | cut -d' ' -f1)

certificate() {  # <name> <CA certificate> <CA key>: a server certificate for the update host
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/$1.key" \
    -out "$work/$1.csr" -subj "/CN=$host" 2>/dev/null
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    "$host" >"$work/$1.ext"
  # Signed again until Wine's chain check takes the signature (see full-ecdsa-signature.sh).
  local attempts=0
  until
    openssl x509 -req -in "$work/$1.csr" -CA "$2" -CAkey "$3" -CAcreateserial -days 2 \
      -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null &&
      "$root/tests/updater/full-ecdsa-signature.sh" "$work/$1.pem"
  do
    attempts=$((attempts + 1))
    ((attempts < 50)) || { echo "no certificate for $1 made" >&2; exit 1; }
  done
}
certificate trusted "$ca/ca.pem" "$ca/ca.key"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/other-ca.key" \
  -out "$work/other-ca.pem" -days 2 -subj "/CN=Unknown Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
certificate untrusted "$work/other-ca.pem" "$work/other-ca.key"

serve() {  # <certificate name> <manifest version> <manifest sha256>
  [[ -n $server_pid ]] && { kill "$server_pid"; wait "$server_pid" 2>/dev/null || :; }
  node -e 'const [version, sha256, bytes, url, file] = process.argv.slice(1);
    const manifest = {schemaVersion: 1, product: "Corvane", platform: "windows-x64",
      channel: "experimental", variant: "gpu-nv12-v1-fmp4-no-jpeg", version,
      installer: {url, sha256, bytes: Number(bytes)}};
    console.log(JSON.stringify({
      "/updates/windows-x64/gpu-nv12-v1-fmp4-no-jpeg.json": {body: JSON.stringify(manifest)},
      "/releases/Corvane-setup.exe": {bodyFile: file}}));' \
    "$2" "$3" "$installer_bytes" "https://$host/releases/Corvane-setup.exe" "$work/installer.exe" \
    >"$work/routes.json"
  : >"$work/server.out"
  node "$root/tests/updater/update_server.mjs" "$work/$1.pem" "$work/$1.key" "$work/routes.json" \
    "$work/requests.log" >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q listening "$work/server.out" && return 0
    sleep 0.1
  done
  echo "the update server did not start" >&2
  exit 1
}

trace=$record/ui-trace
program_pid=
# Starts Corvane.exe as the Wine user $1 with the arguments after it, in the background (the
# program itself, so that its exit code and a kill reach it), its window traced into $trace.
start_program() {
  local user=$1
  shift
  as_user "$user" cmd /c exit  # the user's own Wine server
  rm -f "$trace"
  (
    export USER=$user USERNAME=$user LOGNAME=$user CORVANE_TEST_RECORD_DIR="$(winpath "$record")"
    export CORVANE_UI_TRACE="$(winpath "$trace")"
    exec "$wine" "$release/Corvane.exe" "$@" >"$work/program.out" 2>&1
  ) &
  program_pid=$!
}
stop_program() {
  {
    kill -KILL "$program_pid"
    wait "$program_pid" || :
  } 2>/dev/null
}
# The latest traced frame's items as "<id>: <text>" lines (a line being written reads as none).
frame() { tail -n 1 "$trace" 2>/dev/null | jq -r '.items[] | "\(.id): \(.text)"' 2>/dev/null || :; }
# Waits up to 60 s until one of the window's "<id>: <text>" lines starts as the pattern says;
# the frame's items are then in $work/card for value().
card() {
  for _ in $(seq 600); do
    frame >"$work/card"
    grep -Eq "^($1)" "$work/card" && return 0
    sleep 0.1
  done
}
# A user's click at the middle of the window's item with this id, once it has stayed in place.
click() {
  local rect last= window
  for _ in $(seq 20); do
    rect=$(tail -n 1 "$trace" | jq -r --arg id "$1" '.items[] | select(.id == $id) | .rect | @tsv')
    [[ -n $rect && $rect == "$last" ]] && break
    last=$rect
    sleep 0.25
  done
  # Nothing to click leaves the card as it is, which the next check then shows.
  window=$(xdotool search --onlyvisible --name '^Corvane$' | head -n 1) || :
  [[ -n $window && -n $rect ]] || return 0
  read -r x y width height <<<"$rect"
  xdotool mousemove --window "$window" $((x + width / 2)) $((y + height / 2)) click 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && echo open || echo closed; }
cache_folder() {  # the user's only cache folder
  find "$WINEPREFIX/drive_c/users/$1/AppData/Local/Corvane/updates" -mindepth 1 -maxdepth 1 -type d
}
settled='update-up-to-date: |install-update: |update-failed: '

serve trusted 0.1.3 "$installer_sha"
start_program alice
card "$settled"
check "the same version is up to date" "当前已是最新版本 (0.1.3)" "$(value update-up-to-date "$work/card")"
stop_program

serve trusted 0.1.4 "$installer_sha"
start_program alice
card "$settled"
check "a newer version is offered with its size" "发现新版本 v0.1.4 安装包大小: 293.0 KB" \
  "$(value update-version "$work/card") $(value update-size "$work/card")"
stop_program

serve untrusted 0.1.4 "$installer_sha"
start_program alice
card "$settled"
refusal=$(value update-failed "$work/card")
check "a server certificate of an unknown CA is refused with the client's reason" "refused" \
  "$([[ $refusal == "更新失败: 请求更新服务器失败: "?* ]] && echo refused || echo "$refusal")"
stop_program

serve trusted 0.1.4 "$(printf '%064d' 0)"
start_program carol
card 'install-update: '
click install-update
card 'update-failed: '
check "a bad digest is refused" "更新失败: 安装包 SHA-256 校验失败，已拒绝安装" \
  "$(value update-failed "$work/card")"
stop_program
cache=$(cache_folder carol)
check "the .part file stays whole and no installer.exe is made" "$installer_bytes no" \
  "$(stat -c %s "$cache/installer.exe.part" 2>/dev/null) $([[ -e $cache/installer.exe ]] && echo yes || echo no)"

# The good installation runs while the program shares, so that its listening socket is open
# when the update script's PowerShell starts; the helper must hold none of the program's
# objects: that socket, nor a file the program holds open (its trace among them).
serve trusted 0.1.4 "$installer_sha"
rm -f "$record"/powershell-*
port=18787
# Wine may name a file of the prefix's drive C: by either drive.
printf 'socket %s\nfile %s\nfile %s\nfile %s\n' "$port" "$(winpath "$record")" \
  'C:\users\dave\AppData\Local\Corvane' \
  "$(winpath "$WINEPREFIX/drive_c/users/dave/AppData/Local/Corvane")" >"$record/program-objects"
start_program dave --port "$port" --password Update-Pass-2468
card 'share-button: '
click share-button
card 'share-button: 停止共享'
card 'install-update: '
check "the program shares while it offers the update" "停止共享 open" \
  "$(value share-button "$work/card") $(listening "$port")"
click install-update
for _ in $(seq 600); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then
  code="still running"
  stop_program
else
  code=0
  wait "$program_pid" || code=$?
fi
check "the program quits on the restart request with exit code 0" "0" "$code"
check "its listening socket is closed" "closed" "$(listening "$port")"
check "its saved preferences keep the share, to be resumed at the next start" "true" \
  "$(jq .resumeSharing "$WINEPREFIX/drive_c/users/dave/AppData/Local/Corvane/settings.json")"
cache=$(cache_folder dave)
check "the installer is downloaded whole" "$installer_sha" \
  "$(sha256sum "$cache/installer.exe" | cut -d' ' -f1)"
check "apply-update.ps1 is the embedded script with a byte order mark and CR LF line ends" "same" \
  "$({ printf '\xef\xbb\xbf'; sed 's/$/\r/' "$root/vantorine-windows/scripts/apply-update.ps1"; } |
    cmp -s - "$cache/apply-update.ps1" && echo same || echo different)"
updates=C:\\users\\dave\\AppData\\Local\\Corvane\\updates
cache_name=$(basename "$cache")
program_id=$(jq -r .parentPid "$cache/plan.json")
expected_plan=$(node -e 'const [pid, updates, cache, release, sha256, bytes] = process.argv.slice(1);
  const folder = updates + "\\" + cache;
  process.stdout.write(JSON.stringify({parentPid: Number(pid), installer: folder + "\\installer.exe",
    installDir: release, appExe: release + "\\Corvane.exe", sha256, bytes: Number(bytes),
    version: "0.1.4", readyFile: folder + "\\ready", logFile: folder + "\\installer.log",
    resultFile: updates + "\\last-result.json"}, null, 2));' \
  "$program_id" "$updates" "$cache_name" "$(winpath "$release")" "$installer_sha" "$installer_bytes")
check "plan.json" "$expected_plan" "$(cat "$cache/plan.json")"
for _ in $(seq 100); do
  [[ -f $record/powershell-parent ]] && break
  sleep 0.1
done
check "plan.json's parentPid is the program's process" "$(winpath "$release")\\Corvane.exe" \
  "$(cat "$record/powershell-parent-program")"
check "PowerShell's command line" \
  "C:\\windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -File $updates\\$cache_name\\apply-update.ps1 -PlanPath $updates\\$cache_name\\plan.json" \
  "$(cat "$record/powershell-command-line")"
check "PowerShell inherits none of the program's handles" "none" \
  "$(cat "$record/powershell-inherited")"
check "the script's ready file" "ready" "$(cat "$cache/ready")"
check "the program has exited while the script waited" "exited" \
  "$(cat "$record/powershell-parent")"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
