#!/usr/bin/env bash
# tests/windows_services/desktop-services.sh <Windows bin folder> <test CA folder>
#
# The desktop program's Windows services and the Windows updater under Wine, in a fresh Wine
# prefix of their own, inside a user, network and mount namespace (tests/updater/
# in-test-namespace.sh) where a node server plays the update host on 127.0.0.1:443:
# - the protected password round-trips for its user, and a settings file copied into another
#   user's folder comes back empty, its password refused with the start-up's protection text;
# - the tunnel agent, started as sharing starts it (a stand-in for runtime\node.exe, since Node
#   does not run under Wine), reports its status and error lines, and ends together with the
#   child it started when sharing stops it and when the program is killed;
# - the updater (a stand-in window program as Corvane.exe) against the local HTTPS server: up to
#   date, an update with its size, an unknown CA refused, a bad digest refused with the .part
#   file kept, and a good download with plan.json and apply-update.ps1 written as embedded,
#   handed over to a stand-in powershell.exe at the prefix's PowerShell path, which records its
#   command line and what it inherited and plays the script's side of the ready protocol.
# The Windows programs come from a Windows build configured with the test update host and CA
# (CORVANE_TEST_UPDATE_HOST=updates.corvane.test, CORVANE_TEST_UPDATE_CA=<CA folder>/ca.pem).
# Prints one "ok"/"FAIL" line per check; exits 1 when any check failed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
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

"$wine" wineboot -i >/dev/null 2>&1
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
release=$work/release
mkdir -p "$release/runtime" "$release/host-agent"
cp "$bin/windows-update-window.exe" "$release/Corvane.exe"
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
  openssl x509 -req -in "$work/$1.csr" -CA "$2" -CAkey "$3" -CAcreateserial -days 2 \
    -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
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

window() {  # <user> <install: 1|0>: runs Corvane.exe until it quits; its log is window-log
  rm -f "$record/window-log"
  CORVANE_TEST_WINDOW_INSTALL=$2 as_user "$1" "$release/Corvane.exe" >"$work/window.out" 2>&1
}
window_line() { sed -n "$1p" "$record/window-log" | tr -d '\r'; }
cache_folder() {  # the user's only cache folder
  find "$WINEPREFIX/drive_c/users/$1/AppData/Local/Corvane/updates" -mindepth 1 -maxdepth 1 -type d
}

serve trusted 0.1.3 "$installer_sha"
window alice 0
check "the same version is up to date" "up to date" "$(window_line 4)"

serve trusted 0.1.4 "$installer_sha"
window alice 0
check "a newer version is offered with its size" "available v0.1.4 size=$installer_bytes" \
  "$(window_line 4)"

serve untrusted 0.1.4 "$installer_sha"
window alice 0
refusal=$(window_line 4)
check "a server certificate of an unknown CA is refused with the client's reason" "refused" \
  "$([[ $refusal == "failed: 请求更新服务器失败: "?* ]] && echo refused || echo "$refusal")"

serve trusted 0.1.4 "$(printf '%064d' 0)"
set +e
window carol 1
code=$?
set -e
check "a bad digest is refused" "failed: 安装包 SHA-256 校验失败，已拒绝安装 2" "$(window_line 5) $code"
cache=$(cache_folder carol)
check "the .part file stays whole and no installer.exe is made" "$installer_bytes no" \
  "$(stat -c %s "$cache/installer.exe.part" 2>/dev/null) $([[ -e $cache/installer.exe ]] && echo yes || echo no)"

serve trusted 0.1.4 "$installer_sha"
rm -f "$record"/powershell-*
set +e
window dave 1
code=$?
set -e
check "the window quits on the restart request" "restart requested 0" "$(window_line 5) $code"
cache=$(cache_folder dave)
check "the installer is downloaded whole" "$installer_sha" \
  "$(sha256sum "$cache/installer.exe" | cut -d' ' -f1)"
check "apply-update.ps1 is the embedded script with a byte order mark and CR LF line ends" "same" \
  "$({ printf '\xef\xbb\xbf'; sed 's/$/\r/' "$root/vantorine-windows/scripts/apply-update.ps1"; } |
    cmp -s - "$cache/apply-update.ps1" && echo same || echo different)"
window_pid=$(window_line 1 | sed 's/^start pid=//')
updates=C:\\users\\dave\\AppData\\Local\\Corvane\\updates
cache_name=$(basename "$cache")
expected_plan=$(node -e 'const [pid, updates, cache, release, sha256, bytes] = process.argv.slice(1);
  const folder = updates + "\\" + cache;
  process.stdout.write(JSON.stringify({parentPid: Number(pid), installer: folder + "\\installer.exe",
    installDir: release, appExe: release + "\\Corvane.exe", sha256, bytes: Number(bytes),
    version: "0.1.4", readyFile: folder + "\\ready", logFile: folder + "\\installer.log",
    resultFile: updates + "\\last-result.json"}, null, 2));' \
  "$window_pid" "$updates" "$cache_name" "$(winpath "$release")" "$installer_sha" "$installer_bytes")
check "plan.json" "$expected_plan" "$(cat "$cache/plan.json")"
for _ in $(seq 100); do
  [[ -f $record/powershell-parent ]] && break
  sleep 0.1
done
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
