#!/usr/bin/env bash
# Launch time of halvio-desktop against the local demo site: from process
# start to the "Loading Halvio" overlay drawn, and to the first main page
# finished; median of 7 launches. References, measured in the same run: a
# second launch of the same program that only reaches the running instance
# and exits (process start, GTK and session bus, no browser view), and a
# minimal WebKitGTK program loading the same page (target: the first page
# within 1.2 times its time).
# Usage: launch.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [[ ! -x "$build/bin/halvio-desktop" || ! -x "$build/bin/halvio-demo-server" ]]; then
  echo "desktop-launch: halvio-desktop is not built in $build (GUI build off?); skipped"
  exit 0
fi
if [[ -z "${DISPLAY:-}" || -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  exec "$root/scripts/with-session.sh" bash "$0" "$build"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

coproc SITE { exec "$build/bin/halvio-demo-server" --port 0; }
pids+=("$SITE_PID")
read -r -t 10 site_url <&"${SITE[0]}"

mkdir -p "$work/bin" "$work/lib/halvio-desktop"
cp "$build/bin/halvio-desktop" "$work/bin/"
# The browser view's web process extension is found beside the program, as in the build tree.
ln -s "$build/lib/halvio-desktop/web-extensions" "$work/lib/halvio-desktop/web-extensions"
printf '[Bundle]\nCFBundleDisplayName=Halvio Desktop\nCFBundleShortVersionString=0.1.0\nCFBundleVersion=1\nHalvioWebURL=%s\n' \
  "$site_url" > "$work/bin/halvio-desktop.bundle.ini"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache NO_AT_BRIDGE=1

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The minimal WebKitGTK program on the same page; its runs alternate with
# ours, so that both see the same load on the machine.
minimal=()
run_reference() {
  [[ -x "$build/bin/launch-reference" ]] || return 0
  local out=$work/minimal.out start reference
  start=$(now)
  "$build/bin/launch-reference" "$site_url" > "$out" 2>/dev/null &
  reference=$!
  for _ in $(seq 1 600); do
    grep -q '^loaded' "$out" && break
    sleep 0.01
  done
  minimal+=($(( ($(now) - start) / 1000000 )))
  kill "$reference" 2>/dev/null || true
  wait "$reference" 2>/dev/null || true
}

overlay=()
finished=()
second=()
for run in 1 2 3 4 5 6 7; do
  run_reference
  log=$work/run$run.log
  start=$(now)
  HALVIO_LAUNCH_TRACE=1 "$work/bin/halvio-desktop" 2> "$log" &
  app=$!
  for _ in $(seq 1 600); do
    grep -q '^halvio-launch main-page-finished' "$log" && break
    sleep 0.05
  done
  drawn=$(awk '/^halvio-launch overlay-drawn/ { print $3; exit }' "$log")
  loaded=$(awk '/^halvio-launch main-page-finished/ { print $3; exit }' "$log")
  if [[ -z "$drawn" || -z "$loaded" ]]; then
    echo "desktop-launch: run $run did not finish loading; log:" >&2
    tail -n 20 "$log" >&2
    kill "$app" 2>/dev/null || true
    exit 1
  fi
  # Every milestone of the launch trace, for the breakdown below.
  awk -v s="$start" '/^halvio-launch/ { printf "%s %d\n", $2, ($3 - s) / 1000000 }' "$log" >> "$work/milestones"
  overlay+=($(( (drawn - start) / 1000000 )))
  finished+=($(( (loaded - start) / 1000000 )))

  # The reference: a second instance that hands over to this one and exits.
  again=$(now)
  "$work/bin/halvio-desktop" 2>/dev/null
  second+=($(( ($(now) - again) / 1000000 )))

  kill "$app"
  wait "$app" 2>/dev/null || true
done

echo "where the time goes, median ms from process start:" \
  "$(awk '{ print $1 }' "$work/milestones" | awk '!seen[$0]++' | while read -r milestone; do
       printf '%s %s; ' "$milestone" "$(awk -v m="$milestone" '$1 == m { print $2 }' "$work/milestones" | median)"
     done)"
echo "runs (ms): overlay ${overlay[*]}; page ${finished[*]}; second launch ${second[*]}; minimal WebKitGTK ${minimal[*]:-}"
printf 'process start -> overlay drawn:       median %s ms   (reference: second launch reaching the running one, median %s ms)\n' \
  "$(printf '%s\n' "${overlay[@]}" | median)" "$(printf '%s\n' "${second[@]}" | median)"
page=$(printf '%s\n' "${finished[@]}" | median)
if ((${#minimal[@]})); then
  reference=$(printf '%s\n' "${minimal[@]}" | median)
  printf 'process start -> first page finished: median %s ms   (reference: a minimal WebKitGTK program on the same page, median %s ms; ratio %s, target <= 1.2)\n' \
    "$page" "$reference" "$(awk -v a="$page" -v b="$reference" 'BEGIN { printf "%.2f", a / b }')"
else
  printf 'process start -> first page finished: median %s ms   (no launch-reference built)\n' "$page"
fi
