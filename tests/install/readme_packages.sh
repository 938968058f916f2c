#!/usr/bin/env bash
# The README's table of Debian packages names every package the scripts
# install (scripts/deps.sh, and npm, which scripts/web.sh adds when nodejs
# comes without it).
#   tests/install/readme_packages.sh SOURCE_DIR
set -euo pipefail
cd "$1"
. scripts/deps.sh
table=$(sed -n '/^## Dependencies (Debian packages)/,/^## /p' README.md | grep '^| `' | cut -d'|' -f2)
missing=0
for p in "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WEB_PACKAGES[@]}" \
         "${FUZZ_PACKAGES[@]}" npm; do
  grep -qF -- "\`$p\`" <<<"$table" || { echo "README.md: the package table does not name $p" >&2; missing=1; }
done
exit "$missing"
