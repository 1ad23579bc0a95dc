#!/usr/bin/env bash
# The application's own window under a virtual display: the embedded interface
# loads under its content security policy in the web view and draws its first
# screen (the heading's light text on the dark theme's background).
#   xvfb-run -a window_interface.sh EXECUTABLE ARTEFACT_DIR
set -euo pipefail
exe=$1
shot="$2/interface-window.png"
home=$(mktemp -d)
pid=""
source "$(dirname "$0")/../support/end_app.sh"
finish() {
  end_app
  rm -rf "$home"
}
trap finish EXIT

env -i PATH="$PATH" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$home" XDG_DATA_HOME="$home/data" \
  XDG_RUNTIME_DIR="$home" NO_COLOR=1 DURADAVUZIDA_DB_KEY="$(printf 'a%.0s' {1..64})" "$exe" >"$home/log" 2>&1 &
pid=$!

# The window appears at the screen's corner; poll its picture for a bounded time (a loaded machine draws
# the first screen ten times as slowly as a quiet one).
while ((SECONDS < 240)); do
  if import -window root "$shot" 2>/dev/null; then
    heading=$(convert "$shot" -crop 120x24+0+0 -colorspace gray -format '%[fx:maxima]' info:)
    background=$(convert "$shot" -format '%[fx:255*p{600,400}.r] %[fx:255*p{600,400}.g] %[fx:255*p{600,400}.b]' info:)
    # oklch(18.22% 0 0) is sRGB 18, 18, 18, under the backdrop's faint tint and grid a few steps lighter;
    # before the page paints, the view is light.
    if awk -v h="$heading" -v bg="$background" \
      'BEGIN { split(bg, c, " "); for (i = 1; i <= 3; i++) if (c[i] < 16 || c[i] > 28) exit 1; exit !(h > 0.6) }'; then
      echo "the window drew the interface"
      exit 0
    fi
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the application ended:" >&2
    cat "$home/log" >&2
    exit 1
  fi
  sleep 0.5
done
echo "the interface never drew its first screen" >&2
cat "$home/log" >&2
exit 1
