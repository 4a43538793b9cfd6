#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent; runs as root (or through sudo) with no prompt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-multimedia-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libxxhash-dev zlib1g-dev libpcre2-dev libjpeg-dev libpng-dev libsqlite3-dev
  libcurl4-openssl-dev libmtp-dev libzip-dev 7zip
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation fonts-dejavu fonts-dejavu-core fontconfig
  ffmpeg sox imagemagick espeak-ng libchromaprint-tools libimage-exiftool-perl ffmpegthumbnailer
  shared-mime-info adwaita-icon-theme libsecret-1-dev gnome-keyring dbus
  python3-numpy python3-pywt
  libheif-dev libheif-examples findimagedupes jdupes rmlint
  xdg-utils libglib2.0-bin desktop-file-utils trash-cli dosfstools fusefat xvfb xauth libxtst6
  openbox xdotool
  libsmbclient-dev libavahi-client-dev
  samba smbclient avahi-daemon avahi-utils gvfs-backends gvfs-fuse iproute2 nmap
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# The file-server and mDNS daemons installed for the tests must not start (they would speak on
# the LAN); the tests start their own inside network namespaces.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
