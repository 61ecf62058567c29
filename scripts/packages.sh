# Debian packages, shared by scripts/run and scripts/test.
# Sourced, not executed.

# What building and running the program needs.
SORVANIX_RUNTIME_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev
  libqpdf-dev nlohmann-json3-dev libicu-dev
  libpoppler-qt6-dev poppler-utils poppler-data libfreetype-dev
  libopenjp2-7-dev libtiff-dev libjbig2dec0-dev libjpeg62-turbo-dev zlib1g-dev
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-osd
  libsqlite3-dev
  fonts-urw-base35
)

# What the tests and benchmarks need on top of that.
SORVANIX_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  qpdf python3-pdfminer fonts-dejavu-core openssl locales sqlite3
  xvfb openbox wmctrl xdotool imagemagick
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

# Generates the German locale that the locale-independence tests run under, once.
sorvanix_test_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  if ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo[@]}" locale-gen
}
