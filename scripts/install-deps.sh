#!/bin/sh
# Installs every Debian package the build and the tests need. Safe to run again.
# Printing tests start a private CUPS scheduler of their own (scripts/cups_queue.py): the
# system's scheduler service is never used (cups-daemon brings the program); Qt reaches
# the queue through its CUPS plug-in (libqt6printsupport6); poppler-utils reads the
# printed PDF files. The fonts most desktops carry (URW's base 35, which makes Nimbus Sans
# the face of Helvetica, and a CJK fallback) are installed too, so that the suite runs with
# the faces a user's desktop has and not only with the programs' own. The URL rule takes
# domain names to ASCII with ICU's UTS #46 processing (libicu-dev); its tests compare it
# with Node's URL class (nodejs), an independent implementation of the URL Standard. A local
# file is told by its content as the desktop's opener tells it (`file`, libmagic: libmagic-dev).
# What a screen reader hears of the viewer is read over AT-SPI as a screen reader reads it:
# the check runs its own D-Bus session (dbus) with at-spi2-core's bus and registry, and its
# client is python3-pyatspi (with gdbus from libglib2.0-bin). The saving tests give files
# ACL entries with setfacl and read them back with getfacl (acl).
set -eu
PKGS="build-essential cmake ninja-build pkg-config python3 git
      googletest libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev libssl-dev libxerces-c-dev libxml2-utils libxml2-dev
      openjdk-17-jdk-headless
      clang libclang-rt-14-dev lld bison
      x11-common file ccache time
      libjpeg62-turbo-dev libpng-dev libcurl4-openssl-dev qt6-base-dev python3-pil
      desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin
      qt6-qpa-plugins fonts-liberation2 fonts-dejavu-core fontconfig
      fonts-urw-base35 fonts-droid-fallback
      xvfb xdotool imagemagick x11-utils libxcb1-dev
      unrtf libkeyutils-dev keyutils
      curl libmimalloc-dev
      libhunspell-dev hunspell-en-us
      cups-daemon cups-client libqt6printsupport6 poppler-utils
      libicu-dev nodejs libmagic-dev
      dbus at-spi2-core python3-pyatspi acl"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
