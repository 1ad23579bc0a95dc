#!/usr/bin/env bash
# The leftover scan against texts made to read as its records: a working folder's path, a leftover's command
# line and a leftover's HOME, each holding a line end, a tab and another process's pid. Only the leftovers end;
# arguments that would make it pick every process are refused.
# Usage: leftover_processes_test.sh <leftover-processes>
set -uo pipefail
scan="$(realpath -- "$1")"
# A scan that picks more than it should kills only here: the test runs in a process namespace of its own,
# whose /proc shows its own processes alone (this user's others stay out of reach; CI runs as root).
if [ "${LEFTOVER_TEST_NAMESPACE:-}" != 1 ]; then
  unshare --pid --fork --mount-proc true 2>/dev/null || { echo "skipped: no process namespace of its own (needs root)"; exit 77; }
  LEFTOVER_TEST_NAMESPACE=1 exec unshare --pid --fork --mount-proc bash "$0" "$scan"
fi
scratch="$(mktemp -d)"
run="$scratch/run"
mkdir -p "$run" "$scratch/elsewhere"
# Opening a pipe no one writes to blocks: a process that waits in one shell, with no child.
mkfifo "$scratch/never"
pids=()
trap 'kill -KILL "${pids[@]}" 2>/dev/null; rm -rf "$scratch"' EXIT

# start_in <folder> <HOME> <argument>...: a process waiting in `folder`, its arguments in its command line.
start_in() {
  local folder="$1" home="$2"
  shift 2
  (cd "$folder" && HOME="$home" exec bash -c 'read -r _ <"$0"' "$scratch/never" "$@") &
  pids+=("$!")
  disown "$!"
}

# Bystanders: this user's, outside the folder, each named by one of the crafted texts below.
start_in / /; by_folder="${pids[-1]}"
start_in / /; by_command="${pids[-1]}"
start_in / /; by_home="${pids[-1]}"

# No leftover: its working folder's path reads as a record saying a bystander's executable is in the folder.
outside="$scratch/elsewhere/c"$'\n'"/proc/$by_folder"$'\t'"exe"$'\t'"$run/x"
mkdir -p "$outside"
start_in "$outside" / outsider
outsider="${pids[-1]}"
# Leftovers: one whose command line reads as a second line, "<pid><TAB>...", one whose HOME does, and one
# in a folder whose name does.
start_in "$run" / "x"$'\n'"$by_command"$'\t'"y"
left_command="${pids[-1]}"
start_in / "$run/h"$'\n'"$by_home"$'\t'"i"
left_home="${pids[-1]}"
folder="$run/a"$'\n'"$by_folder"$'\t'"b"
mkdir -p "$folder"
start_in "$folder" / leftover
left_folder="${pids[-1]}"
# Each waits in its shell (its folder, HOME and command line are set once it has started).
for pid in "${pids[@]}"; do
  for _ in $(seq 50); do grep -qa never "/proc/$pid/cmdline" && break; sleep 0.1; done
done

out="$(bash "$scan" --kill --wait 1 "$run")"
rc=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ "$rc" = 1 ] || fail "exit status $rc, not 1 (leftovers found)"
for pid in "$left_command" "$left_home" "$left_folder"; do
  kill -0 "$pid" 2>/dev/null && fail "the leftover $pid still runs"
done
for pid in "$by_folder" "$by_command" "$by_home" "$outsider"; do
  kill -0 "$pid" 2>/dev/null || fail "the process $pid outside the folder was killed"
done
# One line for each leftover, its pid first: none of their texts starts a line of its own.
expected="$(printf '%s\n' "$left_command" "$left_home" "$left_folder" | sort)"
printed="$(cut -f1 <<<"$out" | sort)"
[ "$printed" = "$expected" ] || fail "the lines start with $(tr '\n' ' ' <<<"$printed")not only with the leftovers' pids"

# Arguments it cannot take are refused before any scan: a folder that resolves to nothing or to / would
# hold every process of this user.
refused() {
  bash "$scan" --kill --wait 1 "$@" >/dev/null 2>&1
  local rc=$?
  [ "$rc" = 2 ] || fail "arguments $(printf '%q ' "$@")answered $rc, not 2"
}
refused ""
refused -- /
refused --bogus "$run"
refused --session x "$run"
for pid in "$by_folder" "$by_command" "$by_home" "$outsider"; do
  kill -0 "$pid" 2>/dev/null || fail "the process $pid outside the folder was killed by refused arguments"
done
[ "$failures" = 0 ] || { printf 'the scan printed:\n%s\n' "$out"; exit 1; }
echo "leftover scan: ok"
