#!/usr/bin/env bash
# The executable in its window under a virtual display (run through xvfb-run):
# the window shows the interface's start page (at the root path) and carries the default icon and the
# application's identifier as its class, WebKit's inspector servers named in the environment do not
# listen, a screenshot of the screen is kept in the build tree, and SIGTERM ends the application with status 0.
# Usage: window_start.sh <executable> <screenshot path>
set -euo pipefail
exe="$1"
shot="$2"
home="$(mktemp -d)"
pid=""
source "$(dirname "$0")/../support/end_app.sh"
finish() {
  end_app
  # The engine's helper processes can still be writing their shader cache as the application ends.
  for _ in 1 2 3 4 5; do rm -rf "$home" 2>/dev/null && break; sleep 1; done
}
trap finish EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
unset DURADAVUZIDA_SERVE_UI DURADAVUZIDA_AUTOMATION
# Two free ports for the inspector servers WebKit would open when asked through the environment.
read -r inspector inspector_http < <(python3 -c 'import socket
s=[socket.socket() for _ in range(2)]
[x.bind(("127.0.0.1", 0)) for x in s]
print(*[x.getsockname()[1] for x in s])')
export WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector" WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_http"
DURADAVUZIDA_LOG="radivedodere_roz=debug,warn" NO_COLOR=1 "$exe" >"$home/out.log" 2>&1 &
pid=$!
while ((SECONDS < 120)); do
  grep -qE "page loaded url=duradavuzida://localhost/$" "$home/out.log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$home/out.log"; echo "the application ended early"; exit 1; }
  sleep 0.1
done
grep -qE "page loaded url=duradavuzida://localhost/$" "$home/out.log" || { cat "$home/out.log"; echo "no start page"; exit 1; }
for port in "$inspector" "$inspector_http"; do
  [ -z "$(ss -Hltn "sport = :$port")" ] || { echo "an inspector server listens on port $port"; exit 1; }
done
class="$(xprop -notype -name DuradAvuzida WM_CLASS)"
[ "$class" = 'WM_CLASS = "io.vorne.browser", "io.vorne.browser"' ] || { echo "window class: $class"; exit 1; }
# The window carries the default icon: 32 x 32, transparent corners, the
# navy square, the teal print and the pink line (ARGB cardinals).
icon="$(xprop -notype -name DuradAvuzida 32c _NET_WM_ICON)"
[[ "$icon" == "_NET_WM_ICON = 32, 32, 0, "* ]] || { echo "window icon: $icon" | head -c 300; exit 1; }
for argb in $((0xff0e1b2e)) $((0xff2dd4bf)) $((0xfff472b6)); do
  [[ "$icon" == *" $argb,"* ]] || { echo "window icon lacks colour $argb"; exit 1; }
done
sleep 1  # let the page paint before the screenshot
xwd -root -silent -out "$shot"
# A 1200 x 720 window of 32-bit pixels at the least.
[ "$(stat -c %s "$shot")" -gt $((1200 * 720 * 4)) ] || { echo "screenshot too small"; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { cat "$home/out.log"; echo "exit status $status"; exit 1; }
grep -q "application quitting" "$home/out.log"
