# Sourced by scripts/test and scripts/run: configures the build folder ($BUILD_DIR, else build/) and builds
# the targets named in $targets (all when empty) on every core.
build="${BUILD_DIR:-build}"
# Ninja schedules the whole tree as one graph: an object waits only for the generated sources it needs.
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" ${targets:+--target $targets}
