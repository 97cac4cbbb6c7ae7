#!/usr/bin/env bash
# Every C++ file of the repository is as clang-format (the project's .clang-format)
# writes it. Exits 1 and names each file that differs; `scripts/check_format.sh
# --fix` rewrites them instead.
set -uo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
  echo "$formatter is missing (scripts/setup.sh --test installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  '*.h' '*.cpp' '*.inc' ':!:tests/peers/bsky/node_modules')
if [ "${1:-}" = "--fix" ]; then
  "$formatter" -i --style=file "${files[@]}"
  exit 0
fi
# One run over every file; each difference is reported as "file:line:col: error".
out=$("$formatter" --style=file --dry-run --Werror "${files[@]}" 2>&1)
rc=$?
differing=$(sed -nE 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' \
  <<<"$out" | sort -u)
if [ $rc -ne 0 ] && [ -z "$differing" ]; then
  echo "$out" >&2
  exit 1
fi
if [ -n "$differing" ]; then
  echo "$differing" | sed 's/^/not formatted: /'
  echo "Run scripts/check_format.sh --fix ($("$formatter" --version))." >&2
  exit 1
fi
