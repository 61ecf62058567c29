# Debian packages, shared by scripts/run and scripts/test.
# Sourced, not executed.

# What building and running the program needs.
SORVANIX_RUNTIME_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev
  libqpdf-dev nlohmann-json3-dev libicu-dev
  libpoppler-qt6-dev poppler-utils poppler-data
  libopenjp2-7-dev libtiff-dev libjbig2dec0-dev libjpeg62-turbo-dev
  tesseract-ocr tesseract-ocr-eng
)

# What the tests and benchmarks need on top of that.
SORVANIX_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  qpdf python3-pdfminer fonts-dejavu-core openssl
  xvfb openbox wmctrl
)

# Installs the named packages that are not installed yet; quick when all are present.
sorvanix_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
