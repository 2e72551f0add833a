#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file of the tree names its licence in its first lines. Without arguments
# lists the files that do not and fails; with --fix writes the line into them (after a
# #! line), in the comment syntax of the file's kind.
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[ "${1:-}" = --fix ] && fix=1
tag="SPDX-License-Identifier: MIT"

comment_for() {
  case $1 in
    include/*.h | sim/include/*.h | *.c | *.h.in | *.js | *.css) echo "/* $tag */" ;;
    *.cpp | *.h) echo "// $tag" ;;
    *.html) echo "<!-- $tag -->" ;;
    *) echo "# $tag" ;;
  esac
}

missing=0
while IFS= read -r f; do
  [ -f "$f" ] || continue
  head -n 3 "$f" | grep -q "SPDX-License-Identifier:" && continue
  if [ "$fix" -eq 1 ]; then
    line=$(comment_for "$f")
    if head -n 1 "$f" | grep -q '^#!'; then
      { head -n 1 "$f"; echo "$line"; tail -n +2 "$f"; } >"$f.spdx"
    else
      { echo "$line"; cat "$f"; } >"$f.spdx"
    fi
    chmod --reference="$f" "$f.spdx"
    mv "$f.spdx" "$f"
  else
    echo "no licence line: $f"
    missing=1
  fi
done < <(git ls-files '*.c' '*.cpp' '*.h' '*.py' '*.sh' '*.cmake' '*CMakeLists.txt' '*.in' \
           '*.toml' '*.html' '*.js' '*.css' ':!:packaging/debian/*' ':!:tests/fuzz/corpus/*')
[ "$missing" -eq 0 ] || exit 1
[ "$fix" -eq 1 ] || echo "licence lines: ok"
