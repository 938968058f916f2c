#!/usr/bin/env bash
# The page: the converters built for the browser with Debian's emscripten,
# the page's folder packed, its tests run in Debian's chromium and
# firefox-esr (driven by puppeteer-core, pinned in web/test/package-lock.json)
# against the Linux programs' files, and the zip made.  Wants the Linux
# programs in build/ (scripts/test.sh makes them first; made here if not).
# The screenshots and the log land in build-web/browser-test/BROWSER/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
# npm comes with some builds of nodejs; Debian has it as a package of its own.
command -v npm >/dev/null || ensure_packages npm

jobs=${JOBS:-$(nproc)}  # a shared machine sets fewer
# emscripten's optimizer needs acorn, which Debian installs as a node module.
acorn=$(dpkg -L node-acorn | grep -m1 '/acorn/package.json$' || true)
export NODE_PATH=${NODE_PATH:-$(dirname "$(dirname "${acorn:-/usr/share/nodejs/acorn/package.json}")")}

if [ ! -x build/conv7/conv7 ] || [ ! -x build/tools/mkbonds/mkbonds ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j"$jobs" --target conv7 conv5 bptool mkbonds
fi
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DBONDCONV_TESTS=OFF -DBONDCONV_BENCH=OFF >/dev/null
cmake --build build-web -j"$jobs"

(cd web/test && npm ci --no-audit --no-fund --loglevel=error)
page=build-web/web/bondconv-web
# Chromium runs every case and the long run of a million bonds; Firefox
# every case but the long run.
node web/test/browser-test.js --browser chromium --page "$page" --build build \
  --out build-web/browser-test/chromium --huge "${WEB_HUGE:-1000000}"
node web/test/browser-test.js --browser firefox --page "$page" --build build \
  --out build-web/browser-test/firefox --huge 0

(cd build-web && cpack >/dev/null && echo "made build-web/$(ls bondconv-*-web.zip)")
