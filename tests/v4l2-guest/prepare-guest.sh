#!/usr/bin/env bash
# Prepares a small virtual machine that boots Debian's own kernel with the v4l2loopback module that DKMS built for
# it: the kernel from its package (unpacked, not installed), its modules with v4l2loopback added, and a busybox
# initramfs that mounts this machine's root read-only over 9p and runs a script there (see guest-init).
# Usage: prepare-guest.sh CACHE_DIR
# Prints the kernel version on success. Exits 77, saying why, when the parts cannot be had here.
# Every pipeline here reads its input whole: this runs with pipefail.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1
skip() { echo "prepare-guest: $*" >&2; exit 77; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (qemu-system-x86)"
applets=$(/bin/busybox --list 2>/dev/null || true)
grep -qx insmod <<<"$applets" || skip "a static busybox is not installed (busybox-static)"
# The kernel whose headers DKMS built the module against.
depends=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null || true)
headers=$(grep -o 'linux-headers-[^ ,]*-amd64' <<<"$depends" || true)
headers=${headers%%$'\n'*}
[[ -n "$headers" ]] || skip "linux-headers-amd64 is not installed"
version=${headers#linux-headers-}
modules=(/var/lib/dkms/v4l2loopback/*/"$version"/x86_64/module/v4l2loopback.ko*)
module=""
[[ -e ${modules[0]} ]] && module=${modules[0]}
if [[ -z "$module" ]]; then
  command -v dkms >/dev/null || skip "v4l2loopback-dkms is not installed"
  sources=(/usr/src/v4l2loopback-*)
  dkms_version=${sources[0]#/usr/src/v4l2loopback-}
  # The module's source is here: a build that fails is a failure, not a part that cannot be had.
  dkms build -m v4l2loopback -v "$dkms_version" -k "$version" >&2 \
    || { echo "prepare-guest: DKMS could not build v4l2loopback for $version" >&2; exit 1; }
  modules=(/var/lib/dkms/v4l2loopback/*/"$version"/x86_64/module/v4l2loopback.ko*)
  module=${modules[0]}
fi

guest=$cache/$version
if [[ ! -f "$guest/ready" || "$guest/ready" -ot "$module" || "$guest/ready" -ot "$here/guest-init" ]]; then
  rm -rf "$guest"
  mkdir -p "$guest/download"
  # The kernel package, unpacked only.
  (cd "$guest/download" && apt-get download -q -o APT::Sandbox::User=root "linux-image-$version" >&2) \
    || skip "the package linux-image-$version cannot be downloaded"
  dpkg-deb -x "$guest"/download/linux-image-*.deb "$guest/root"
  rm -rf "$guest/download"
  cp "$guest/root/boot/vmlinuz-$version" "$guest/vmlinuz"
  modules=$guest/root/lib/modules/$version
  mkdir -p "$modules/updates"
  cp "$module" "$modules/updates/"
  depmod -b "$guest/root" "$version"

  # The initramfs: busybox, and the modules that reach the root over 9p, in the order they load.
  initramfs=$guest/initramfs
  mkdir -p "$initramfs"/{bin,dev,proc,sys,root,modules}
  cp /bin/busybox "$initramfs/bin/busybox"
  cp "$here/guest-init" "$initramfs/init"
  chmod 755 "$initramfs/init"
  modprobe -a -d "$guest/root" -S "$version" --show-depends virtio_pci 9pnet_virtio 9p \
    | awk '$1 == "insmod" { print $2 }' | awk '!seen[$0]++' | while read -r path; do
      name=$(basename "$path")
      case $name in
        *.ko.xz) xz -dc "$path" >"$initramfs/modules/${name%.xz}"; name=${name%.xz} ;;
        *) cp "$path" "$initramfs/modules/$name" ;;
      esac
      echo "$name" >>"$initramfs/modules/order"
    done
  (cd "$initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$guest/initramfs.img"
  touch "$guest/ready"
fi
echo "$version"
