#!/usr/bin/env bash
# Resident memory with the window open, once idle: the application's own
# process, and the web view's processes counted apart. Run under a display,
# for example: xvfb-run -a bench/window_memory.sh build/duradavuzida
set -euo pipefail
exe="$(realpath "$1")"
home="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
unset DURADAVUZIDA_SERVE_UI
DURADAVUZIDA_LOG="radivedodere_roz=debug,warn" "$exe" >"$home/out.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  grep -q "page loaded" "$home/out.log" && break
  sleep 0.1
done
sleep 5  # idle
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
own=$(rss "$pid")
printf 'application process: %.1f MiB\n' "$(awk "BEGIN {print $own / 1024}")"
total=0
for child in $(pgrep -P "$pid"); do
  kib=$(rss "$child")
  total=$((total + kib))
  printf '  %s: %.1f MiB\n' "$(tr '\0' ' ' < "/proc/$child/cmdline" | cut -c1-60)" "$(awk "BEGIN {print $kib / 1024}")"
done
printf 'web view processes: %.1f MiB\n' "$(awk "BEGIN {print $total / 1024}")"
