# Sourced by the other scripts: makes sure the Debian packages named in
# "$@" are installed, installing the missing ones when we are root.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: missing Debian packages: ${missing[*]}" >&2
    echo "       install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || {
    echo "error: apt-get could not install: ${missing[*]}" >&2
    exit 1
  }
}

# What building and running the programs needs.
BUILD_PACKAGES=(g++ cmake make)
# What the tests and the benchmarks need on top (groff-base renders the man
# pages in a test; nlohmann-json3-dev reads the JSON export back; lintian
# holds the Debian package to Debian's rules; time and python3 run bench/e2e.sh).
TEST_PACKAGES=(libgtest-dev libgmock-dev pkgconf libvterm-dev libbenchmark-dev libsqlite3-dev libdb-dev liblmdb-dev groff-base
  nlohmann-json3-dev lintian time python3)
# What the Windows build needs on top: the MinGW-w64 cross compiler, wine
# to run its tests, GoogleTest's sources to build for it, and for the test
# in wine's console window a virtual X display, xdotool to type, xwd for
# screenshots and netpbm to make them PNG; wixl makes the installer.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 googletest xvfb xdotool x11-apps x11-xserver-utils netpbm wixl)
# What the page needs on top: emscripten (its optimizer wants Debian's
# acorn), node for the packing and the tests, and the browsers they drive.
WEB_PACKAGES=(emscripten node-acorn nodejs chromium firefox-esr)
# What the fuzzing targets need on top.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
