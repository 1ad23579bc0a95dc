# Sourced by the shell tests that start the application in $pid with a temporary HOME in $home.
# end_app lets the application quit (SIGTERM: it stops what it started within 8 s), waits for it at most
# 10 s, then kills what is left of it and of what it started; only then may the HOME go.
end_app() {
  if [ -n "${pid:-}" ] && kill -TERM "$pid" 2>/dev/null; then
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  pid=""
  bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/leftover-processes" --kill "$home" >/dev/null || true
}
