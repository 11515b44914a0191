#!/usr/bin/env bash
# Installs, from Debian's repositories, whatever the build and the tests need and is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config clang-format python3
  juce-modules-source libjack-jackd2-dev libgtest-dev libbenchmark-dev
  jackd2 xvfb x11-utils libx11-dev xdotool imagemagick fonts-dejavu-core tesseract-ocr tesseract-ocr-eng
  lilv-utils jalv dpkg-dev debootstrap procps patch
  libsndfile1-dev flac vorbis-tools opus-tools lame librsvg2-bin
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine nsis
  python3-pefile libasound2-plugins ccache xsettingsd
  pipewire wireplumber pipewire-pulse pipewire-bin pulseaudio-utils dbus-daemon
  speech-dispatcher libglib2.0-dev libpulse-dev
)

# PipeWire's ALSA device, as Debian 12's desktops have it, for the desktop end-to-end test. It
# cannot be installed beside PulseAudio's server: a machine that runs PulseAudio keeps it, and
# that test is skipped there.
if dpkg-query -W -f='${Status}' pulseaudio 2>/dev/null | grep -q "install ok installed"; then
  echo "PulseAudio is installed: leaving out pipewire-alsa (the desktop end-to-end test will be skipped)"
else
  packages+=(pipewire-alsa)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# jackd2 asks whether to enable real-time scheduling; the tests run it without.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
