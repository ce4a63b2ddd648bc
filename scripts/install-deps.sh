#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins
  libsqlite3-dev libtiff-dev libgdal-dev libgeotiff-dev
  libjpeg62-turbo-dev      # the engine decodes JPEG pages itself, scaled for reduced levels
  zlib1g-dev               # the converter streams PDF image pages through Flate band by band
  libjpeg-turbo-progs      # djpeg, the peer of the raster benchmark
  libgmime-3.0-dev libgsf-1-dev libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils xvfb xauth
  # rich-text tests: pandoc writes fixtures, unrtf is the independent reader they are checked against
  pandoc unrtf
  # shell links (.lnk) are read by liblnk, whose header needs libbfio's
  liblnk-dev libbfio-dev
  # pixdump benchmark: OpenJPEG's opj_compress/opj_decompress are the speed peer of the MG3 decoder
  libopenjp2-tools
  # the web view renders HTML through Qt WebEngine
  qt6-webengine-dev
  # printing test: a private CUPS scheduler of its own and its admin tools
  cups-daemon cups-client
  # print benchmark: the peers that turn the scan into a PDF
  imagemagick libtiff-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
