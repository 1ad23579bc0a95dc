#!/usr/bin/env bash
# The layer check on small scratch trees: each case is a module list as CMake
# writes it, the includes of the modules' files, and the verdict.
# Usage: check_module_deps_test.sh <check-module-deps>
set -uo pipefail
check="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

failures=0
# case <why> <module list> <expected line> <file:include>...
case_() {
  local why="$1" deps="$2" expected="$3"
  shift 3
  local tree="$scratch/tree"
  rm -rf "$tree"
  mkdir -p "$tree/src"
  printf '%b' "$deps" > "$tree/module_deps.txt"
  local module
  for module in $(cut -d: -f1 "$tree/module_deps.txt"); do mkdir -p "$tree/src/$module"; done
  local entry
  for entry in "$@"; do
    mkdir -p "$tree/src/$(dirname "${entry%%:*}")"
    printf '#include "%s"\n' "${entry#*:}" >> "$tree/src/${entry%%:*}"
  done
  local out
  out="$(bash "$check" "$tree/src" "$tree/module_deps.txt" 2>&1)"
  local rc=$?
  local want_rc=1
  [ "$expected" = "module dependencies: ok" ] && want_rc=0
  if [ "$rc" -ne "$want_rc" ] || ! grep -qxF -- "$expected" <<<"$out"; then
    echo "FAIL: $why"
    echo "  expected (exit $want_rc): $expected"
    echo "  got (exit $rc):"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  fi
}

case_ "each module uses only lower ranks" \
  "base: \nlogging: base\nnet: base logging\n" "module dependencies: ok" \
  "logging/log.cpp:base/result.hpp" "net/http.cpp:base/text.hpp" "net/http.cpp:logging/log.hpp"
case_ "an upward entry is refused even when the include is listed" \
  "base: net\nnet: base\n" "base depends on net, which is not below it" \
  "base/text.cpp:net/http.hpp" "net/http.cpp:base/text.hpp"
case_ "a module of the same layer is not below" \
  "base: \nsettings: base catalogue\ncatalogue: base\n" "settings depends on catalogue, which is not below it" \
  "settings/config.cpp:base/text.hpp" "settings/config.cpp:catalogue/types.hpp" "catalogue/types.cpp:base/text.hpp"
case_ "the profile folder's layout lies below the store and the engine" \
  "profile_files: \nstore: \nengine: profile_files\n" "module dependencies: ok" \
  "engine/relay.cpp:profile_files/paths.hpp"
case_ "the profile folder's layout does not use the store" \
  "store: \nprofile_files: store\n" "profile_files depends on store, which is not below it" \
  "profile_files/paths.cpp:store/store.hpp"
case_ "the profile folder's layout does not use the engine" \
  "profile_files: engine\nengine: \n" "profile_files depends on engine, which is not below it" \
  "profile_files/paths.cpp:engine/relay.hpp"
case_ "an include the list leaves out" \
  "base: \nlogging: \n" "logging/log.cpp: includes base/, which logging does not depend on" \
  "logging/log.cpp:base/result.hpp"
case_ "an entry no file includes" \
  "base: \nlogging: base\nnet: base logging\n" "net depends on logging, which none of its files includes" \
  "logging/log.cpp:base/result.hpp" "net/http.cpp:base/text.hpp"
case_ "a module the layer order does not know" \
  "base: \nextras: base\n" "extras has no rank in the layer order" \
  "extras/x.cpp:base/text.hpp"
case_ "a folder the build does not know" \
  "base: \n" "src/stray/ is not a module of the build" \
  "stray/x.cpp:base/text.hpp"

[ "$failures" -eq 0 ] && echo "layer check cases: ok"
exit $((failures > 0))
