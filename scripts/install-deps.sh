#!/usr/bin/env bash
# Installs every Debian 12 package the build and the tests need.
# Idempotent and non-interactive; run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang clang-14 clang-format-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  liblcms2-dev libjpeg62-turbo-dev libtiff-dev libpng-dev libraw-dev zlib1g-dev libgif-dev
  libjpeg-turbo-progs libimage-exiftool-perl libtiff-tools
  libcurl4-openssl-dev openssl python3
  qt6-base-dev qt6-qpa-plugins fonts-liberation desktop-file-utils libxcb1-dev
  xvfb xauth dbus-daemon locales at-spi2-core python3-pyatspi
)

# The tests of numbers written as text run under a locale whose decimal mark
# is a comma as well; it is generated once and kept.
ensure_comma_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    return 0
  fi
  echo "install-deps: generating the locale de_DE.UTF-8"
  if ! grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  ensure_comma_locale
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_comma_locale
