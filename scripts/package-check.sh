#!/usr/bin/env bash
# Builds the Debian package of a build tree, installs it on this machine, and checks the installation from its
# installed paths alone: the build and source trees are hidden (a private mount namespace lays an empty
# directory over them) and the environment is fresh. Inside, camera-service runs with its installed unit's
# command line in a private runtime directory, the installed HalvioDesktop activates Halvio Camera on its
# first launch, Tirnelo's installed extension directory is activated, and camera-client records one
# picture from each camera. Then camera applications use the cameras as a user runs them, with the browser
# settings the package installs (tests/camera-apps/camera-apps-check.sh): Chromium, Firefox ESR and ffmpeg
# through halvio-v4l2-run. Then the package is removed and purged, and nothing it installed may remain.
# The installed files name none of the tests' variables, and the installed HalvioDesktop ignores them.
# Runs as root on a machine that may be changed (CI); takes about a minute.
# Usage: scripts/package-check.sh [BUILD_DIR]     (default: build, built already)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
package=halvio

[[ $(id -u) -eq 0 ]] || { echo "package-check: run as root (it installs and removes $package)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
  echo "package-check: $package is installed already; remove it first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/halvio-package-check.XXXXXX)
installed=0
cleanup() {
  if [[ $installed -eq 1 ]]; then dpkg --purge "$package" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building the package"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/package" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
[[ -n "$deb" ]] || { cat "$work/cpack.log" >&2; echo "package-check: no package was made" >&2; exit 1; }
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

echo "== installing it"
dpkg -i "$deb"
installed=1
dpkg-query -L "$package" | sort >"$work/files"
failures=0
fail() { echo "package-check: $*" >&2; failures=$((failures + 1)); }

# Debian's browsers take these settings from their drop-in directories, and v4l2loopback its options from
# modprobe's; they are the administrator's to change.
etc_settings=(/etc/chromium.d/zz-halvio-pipewire-camera /etc/firefox-esr/halvio-pipewire-camera.js
  /etc/modprobe.d/halvio-v4l2loopback.conf)
conffiles=$(dpkg-query -W -f='${Conffiles}\n' "$package")
for setting in "${etc_settings[@]}"; do
  [[ -f "$setting" ]] || fail "$setting is not installed"
  grep -q "^ $setting " <<<"$conffiles" || fail "$setting is not a conffile"
done
# The preset enables the user services for every user; the loopback devices are made at boot.
for unit in camera-service.service camera-pipewire.service camera-v4l2.service; do
  [[ -L /etc/systemd/user/default.target.wants/$unit ]] || fail "$unit is not enabled for all users"
done
[[ -L /etc/systemd/system/multi-user.target.wants/halvio-v4l2loopback.service ]] \
  || fail "halvio-v4l2loopback.service is not enabled"
grep -q 'options v4l2loopback devices=2 card_label="Tirnelo,Halvio Camera" exclusive_caps=1,1' \
  /etc/modprobe.d/halvio-v4l2loopback.conf || fail "the v4l2loopback options are not the cameras'"
[[ -f /usr/share/wireplumber/main.lua.d/51-halvio-v4l2loopback.lua ]] || fail "WirePlumber's rule is not installed"
grep -q '^Recommends:.*v4l2loopback-dkms' <(dpkg-query -s "$package") || fail "the package does not recommend v4l2loopback-dkms"
# Installed files never name the build or source tree (RPATH, compiled-in paths), nor the variables through
# which the tests point the desktop application at their own servers: only the test harness reads those.
while IFS= read -r file; do
  [[ -f "$file" && ! -L "$file" ]] || continue
  if grep -q -a -F -e "$build" -e "$root/" "$file"; then fail "$file names the build tree"; fi
  if grep -q -a -F -e HALVIO_TEST_CA_FILE -e HALVIO_TEST_OBS_PORT "$file"; then fail "$file names a test variable"; fi
done <"$work/files"

# The check from the installed paths alone. It runs in its own mount, pid and network namespaces: the trees
# are covered, every process it starts ends with it, and nothing reaches the network.
cat >"$work/installed-check.sh" <<'EOF'
set -euo pipefail
files=$1 out=$2 apps=$3
bundles=$(grep '\.systemextension/manifest\.json$' "$files" | xargs -n1 dirname)
[[ $(wc -l <<<"$bundles") -eq 2 ]] || { echo "expected two installed extensions, found: $bundles" >&2; exit 1; }
unit=$(grep '/systemd/user/camera-service\.service$' "$files")
read -r -a service <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
export XDG_RUNTIME_DIR=$out/runtime HOME=$out/home
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$HOME"
# The approval an activation waits for is given up front here, as `camera-service approve ID` would.
HALVIO_CAMERA_AUTO_APPROVE=1 "${service[@]}" >"$out/service.log" 2>&1 &
for ((i = 0; i < 100; i++)); do camera-client list >/dev/null 2>&1 && break; sleep 0.1; done
# Halvio Camera the way a user gets it: the installed HalvioDesktop activates the extension it carries on its
# first launch (with no network here, its update check fails at once and launch goes on). The tests' variables
# are set and must change nothing: the certificate file they name does not even exist.
exec 3< <(true)
mkfifo "$out/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
read -r -t 20 display <"$out/display" || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=:$display HALVIO_LOG=stderr HALVIO_TEST_CA_FILE="$out/no-such-certificate.pem" HALVIO_TEST_OBS_PORT=1 \
  dbus-run-session -- halvio-desktop >"$out/desktop.out" 2>"$out/desktop.err" &
result="Halvio Camera extension activation result: completed"
for ((i = 0; i < 600; i++)); do grep -q "$result" "$out/desktop.out" && break; sleep 0.1; done
grep -q "$result" "$out/desktop.out" || { cat "$out/desktop.out" "$out/desktop.err" "$out/service.log" >&2; exit 1; }
echo "halvio-desktop: $result"
checked="Halvio update check failed; continuing startup"
for ((i = 0; i < 100; i++)); do grep -q "$checked" "$out/desktop.err" && break; sleep 0.1; done
grep -q "$checked" "$out/desktop.err" || { echo "halvio-desktop made no update check" >&2; cat "$out/desktop.err" >&2; exit 1; }
if grep -q -F -e "no-such-certificate" -e "test certificate" "$out/desktop.err"; then
  echo "halvio-desktop read the tests' certificate variable:" >&2; cat "$out/desktop.err" >&2; exit 1
fi
echo "halvio-desktop: the tests' variables change nothing"
# Tirnelo's camera as its tray application would ask for it.
tirnelo_bundle=$(grep '/tirnelo/' <<<"$bundles")
camera-service activate "$tirnelo_bundle" || { cat "$out/service.log" >&2; exit 1; }
for camera in "Halvio Camera" Tirnelo; do
  directory="$out/pictures/$camera"
  camera-client record "$camera" --frames 1 --out "$directory" --timeout 15 >/dev/null \
    || { camera-client list >&2; cat "$out/service.log" >&2; exit 1; }
  picture=$(find "$directory" -type f -size +0 | head -n 1)
  [[ -n "$picture" ]] || { echo "no picture from $camera" >&2; exit 1; }
  echo "recorded $camera: $(basename "$picture")"
done
# Camera applications, with their pages on this namespace's own loopback.
ip link set lo up
bash "$apps/camera-apps-check.sh" "$out/apps" "$apps/frame-feeder"
EOF
# The check's page, its server and the frame feeder are test tools, not in the package: copied out of the trees.
mkdir -p "$work/apps"
cp "$root"/tests/camera-apps/{camera-apps-check.sh,camera-page.html,page-server.py} "$build/bin/frame-feeder" "$work/apps/"
echo "== the installed suite, with $build and $root out of reach"
mkdir -p "$work/check" "$work/empty"
if ! unshare --mount --pid --net --fork --mount-proc env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
     bash -c 'mount --bind "$1" "$2" && mount --bind "$1" "$3" && exec bash "$4" "$5" "$6" "$7"' check \
     "$work/empty" "$build" "$root" "$work/installed-check.sh" "$work/files" "$work/check" "$work/apps"; then
  fail "the installed suite did not give a picture from each camera, or camera applications did not see them"
fi

echo "== removing it"
dpkg -r "$package" >/dev/null
dpkg --purge "$package" >/dev/null
installed=0
while IFS= read -r file; do
  # Directories the system shares stay; every file and every directory of ours goes.
  if [[ -e "$file" || -L "$file" ]] && ! { [[ -d "$file" && ! -L "$file" ]] && dpkg -S "$file" >/dev/null 2>&1; }; then
    fail "$file is left behind"
  fi
done <"$work/files"
for unit in camera-service.service camera-pipewire.service camera-v4l2.service; do
  [[ ! -e /etc/systemd/user/default.target.wants/$unit ]] || fail "$unit is still enabled"
done
[[ ! -e /etc/systemd/system/multi-user.target.wants/halvio-v4l2loopback.service ]] \
  || fail "halvio-v4l2loopback.service is still enabled"
for setting in "${etc_settings[@]}"; do
  [[ ! -e "$setting" ]] || fail "$setting is still there after purge"
done

if [[ $failures -gt 0 ]]; then
  echo "package-check: $failures failure(s)" >&2
  exit 1
fi
echo "package-check: passed"
