#!/bin/sh
# Corvane update helper. The program writes this script into the update's cache folder and runs
#   /bin/sh apply-update.sh -PlanPath <plan.json>
# in a session of its own, then quits once the ready file exists. The script waits for the
# program to exit, checks the installer again, runs it silently, records the outcome in the
# result file and starts the program again. It meets the program only through the plan, the
# ready file, the result file and the program's process id.
#
# Any failure stops it: once the plan has been read, the failure's message goes into the result
# file and, when the program had already exited, the old program is started again so that it can
# show the failure. The script never ends another process. Exit code 0 after an installation,
# 1 after a failure.

exit_wait_seconds=120

set -u
set -f
cr=$(printf '\r')
plan_read=0
program_exited=0
parentPid=
installer=
installDir=
appExe=
sha256=
bytes=
version=
readyFile=
logFile=
resultFile=

# Writes $1 as the inside of a JSON string. The program's path check refuses backslashes and
# control characters, so only a plan written by hand can hold them; quotes and backslashes are
# escaped all the same, so the result file stays JSON.
json_text() {
  rest=$1
  out=
  while :; do
    case $rest in
      *[\\\"]*) ;;
      *) break ;;
    esac
    before=${rest%%[\\\"]*}
    rest=${rest#"$before"}
    special=${rest%"${rest#?}"}
    rest=${rest#?}
    out=$out$before\\$special
  done
  printf '%s' "$out$rest"
}

is_usable_path() {
  case $1 in
    /*) ;;
    *) return 1 ;;
  esac
  case $1 in
    *\"* | *"$cr"*) return 1 ;;
  esac
  return 0
}

# The result, laid out as Windows PowerShell's JSON conversion does, written to a temporary file
# beside it and renamed over it, so that a reader never sees half a file.
write_result() {
  is_usable_path "$resultFile" || return 1
  now=$(date -u +%Y-%m-%dT%H:%M:%S.%N) || return 1
  now=${now%??}Z
  temporary=$resultFile.$$.tmp
  if ! {
    printf '{\n'
    printf '    "success":  %s,\n' "$1"
    printf '    "message":  "%s",\n' "$(json_text "$2")"
    printf '    "version":  "%s",\n' "$(json_text "$version")"
    printf '    "logFile":  "%s",\n' "$(json_text "$logFile")"
    printf '    "time":  "%s"\n' "$now"
    printf '}'
  } >"$temporary"; then
    rm -f "$temporary"
    return 1
  fi
  if ! mv -f "$temporary" "$resultFile"; then
    rm -f "$temporary"
    return 1
  fi
}

# Starts the program in its installation folder, in a session of its own, detached from this
# script.
start_program() {
  (cd "$installDir" && exec setsid -f "$appExe" </dev/null >/dev/null 2>&1)
}

fail() {
  if [ "$plan_read" = 1 ]; then
    write_result false "$1" || :
    if [ "$program_exited" = 1 ] && [ -f "$appExe" ]; then
      start_program || :
    fi
  fi
  exit 1
}

# Prints the start time (in clock ticks since boot) of the running process $1; fails when there
# is no such process or only its exit status is left. With the process id it names the program
# for good: a process id reused by another process has another start time.
process_start_time() {
  stat_line=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The command name may hold blanks and parentheses; the fields after its last ")" are plain.
  # shellcheck disable=SC2086
  set -- ${stat_line##*) }
  [ "$#" -ge 20 ] || return 1
  case $1 in
    Z | X) return 1 ;;
  esac
  shift 19
  printf '%s' "$1"
}

# Milliseconds since boot, from /proc/uptime: a clock that setting the time does not move.
now_millis() {
  IFS=' .' read -r whole hundredths _ </proc/uptime || return 1
  printf '%s' "$((whole * 1000 + ${hundredths#0} * 10))"
}

# 1. The plan: "{", the ten values one per line in their fixed order, "}".
[ "$#" = 2 ] && [ "$1" = "-PlanPath" ] && [ -f "$2" ] && [ -r "$2" ] || exit 1
exec 3<"$2"
IFS= read -r line <&3 || exit 1
[ "$line" = "{" ] || exit 1
for key in parentPid installer installDir appExe sha256 bytes version readyFile logFile resultFile; do
  IFS= read -r line <&3 || exit 1
  prefix="  \"$key\": "
  case $line in
    "$prefix"*) value=${line#"$prefix"} ;;
    *) exit 1 ;;
  esac
  if [ "$key" != resultFile ]; then
    case $value in
      *,) value=${value%,} ;;
      *) exit 1 ;;
    esac
  fi
  case $key in
    parentPid | bytes)
      case $value in
        '' | *[!0-9]*) exit 1 ;;
      esac
      ;;
    *)
      case $value in
        \"*\")
          value=${value#\"}
          value=${value%\"}
          ;;
        *) exit 1 ;;
      esac
      ;;
  esac
  eval "$key=\$value"
done
IFS= read -r line <&3 || [ -n "$line" ] || exit 1
[ "$line" = "}" ] || exit 1
exec 3<&-
plan_read=1

# 2. Paths are rooted and hold no double quote or line break; they are only ever used as data.
for key in installer installDir appExe readyFile logFile resultFile; do
  eval "value=\$$key"
  is_usable_path "$value" || fail "Invalid update path: $key"
done

# 3.
[ -f "$installer" ] || fail "Installer not found"
[ -f "$appExe" ] || fail "Application not found"

# 4. Hold on to the program before saying ready, so that a reused process id is never waited on.
program_start=$(process_start_time "$parentPid") ||
  fail "Cannot find a process with the process identifier $parentPid."

# 5.
printf 'ready' >"$readyFile" || fail "Cannot write the ready file: $readyFile"

# 6. Wait for the program to exit.
deadline=$(($(now_millis) + exit_wait_seconds * 1000))
while current=$(process_start_time "$parentPid") && [ "$current" = "$program_start" ]; do
  if [ "$(now_millis)" -ge "$deadline" ]; then
    fail "The application did not exit within 120 seconds; installation was not started"
  fi
  sleep 0.1
done
program_exited=1

# 7. The installer again, so that a cache changed meanwhile is never run.
size=$(wc -c <"$installer") || fail "Installer size verification failed"
[ "$size" = "$bytes" ] || fail "Installer size verification failed"
digest=$(sha256sum <"$installer") || fail "Installer SHA-256 verification failed"
digest=$(printf '%s' "${digest%% *}" | tr a-f A-F)
expected=$(printf '%s' "$sha256" | tr a-f A-F)
[ "$digest" = "$expected" ] || fail "Installer SHA-256 verification failed"

# 8. Each switch one argument; the folder and the log path follow "/DIR=" and "/LOG=" directly.
"$installer" /SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "/DIR=$installDir" "/LOG=$logFile" \
  </dev/null >/dev/null 2>&1
code=$?
[ "$code" = 0 ] || fail "Installer exited with code $code"

# 9.
write_result true "Update installed successfully" ||
  fail "Cannot write the update result: $resultFile"

# 10. The installer does not start the program in silent mode.
start_program || fail "Cannot start the application: $appExe"
exit 0
