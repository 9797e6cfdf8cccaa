#!/usr/bin/env bash
# Boots Debian's kernel in QEMU with the v4l2loopback module DKMS built for it, this machine's root read-only over
# 9p, and runs guest-test.sh there against a build tree. Exits 77, saying why, when QEMU, the kernel package or the
# module cannot be had here; otherwise 0 only when the guest ran every check and all passed.
# Usage: run-guest-test.sh BUILD_DIR [CACHE_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
cache=${2:-${HALVIO_GUEST_CACHE:-/var/cache/halvio-guest}}
mkdir -p "$cache"
version=$("$here/prepare-guest.sh" "$cache") || exit $?
guest=$cache/$version
log=$build/v4l2-guest.log
case $build/ in /tmp/* | /run/* | /var/tmp/*) echo "run-guest-test: the guest mounts its own $build; use a build tree elsewhere" >&2; exit 1 ;; esac

# GStreamer's plugin registry for the guest, which cannot afford to scan the plugins itself.
GST_REGISTRY=$guest/gst-registry.bin gst-inspect-1.0 >/dev/null 2>&1 || true

started=$(date +%s)
set +e
timeout 600 qemu-system-x86_64 -machine q35,accel=tcg -cpu max -smp 2 -m 3072 \
  -display none -serial stdio -monitor none -no-reboot \
  -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.img" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 halvio_script=$here/guest-test.sh halvio_args=$source_dir,$build,$guest/root,$guest/gst-registry.bin" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  </dev/null 2>&1 | sed -u 's/\r$//' | tee "$log" | grep --line-buffered -E '^guest(-init)?:'
qemu=${PIPESTATUS[0]}
set -e
echo "run-guest-test: the guest ran for $(( $(date +%s) - started )) s (log: $log)"
[[ $qemu -eq 0 ]] || { echo "run-guest-test: QEMU ended with $qemu" >&2; exit 1; }
summary=$(grep -E '^guest: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
[[ -n "$summary" ]] || { echo "run-guest-test: the guest ended before its summary" >&2; exit 1; }
[[ $summary == *" 0 failed"* ]]
