#!/usr/bin/env bash
# scripts/update-package: a version folder becomes a package of its contents with a signature
# that minisign verifies; a folder the updater would refuse, or no key, leaves nothing behind.
set -euo pipefail
: "${UPDATE_PACKAGE:?}" "${UPDATE_KEY_DIR:?}"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

v=$T/v; mkdir -p "$v/bin" "$v/lib/zarvo-pos"
echo 0.2.0 >"$v/VERSION"
printf '#!/bin/sh\n' >"$v/bin/zarvo-pos"; chmod 755 "$v/bin/zarvo-pos"
echo lib >"$v/lib/zarvo-pos/a.so"; ln "$v/lib/zarvo-pos/a.so" "$v/lib/zarvo-pos/b.so"
"$UPDATE_PACKAGE" "$v" "$T/p.tar.gz" "$UPDATE_KEY_DIR/key.sec" >/dev/null
minisign -Vq -p "$UPDATE_KEY_DIR/key.pub" -m "$T/p.tar.gz" || fail "the signature does not verify"
minisign -V -p "$UPDATE_KEY_DIR/key.pub" -m "$T/p.tar.gz" | grep -qx "Trusted comment: zarvo-pos 0.2.0" || fail "trusted comment"
# Only folders and regular files (the hard link stored as a file of its own), owned by root.
listing=$(tar tzvf "$T/p.tar.gz")
[[ $(awk '{print $6}' <<<"$listing" | sort | tr '\n' ' ') == "./ ./VERSION ./bin/ ./bin/zarvo-pos ./lib/ ./lib/zarvo-pos/ ./lib/zarvo-pos/a.so ./lib/zarvo-pos/b.so " ]] ||
  fail "contents: $listing"
! grep -qv '^[-d]' <<<"$listing" || fail "not only files and folders: $listing"
! awk '{print $2}' <<<"$listing" | grep -qvx "0/0" || fail "owners: $listing"

refused() {
  local why=$1; shift
  local rc=0
  "$UPDATE_PACKAGE" "$@" >"$T/out" 2>&1 || rc=$?
  [[ $rc -ne 0 ]] || fail "$why: accepted"
  grep -q "^update-package: " "$T/out" || fail "$why: no clear error: $(cat "$T/out")"
  [[ -z $(find "$T" -maxdepth 1 -name 'bad*' -o -maxdepth 1 -name '.update-package*') ]] || fail "$why: left files behind"
}
refused "no key" "$v" "$T/bad.tar.gz" ""
refused "missing key" "$v" "$T/bad.tar.gz" "$T/none.sec"
ln -s /etc/passwd "$v/lib/zarvo-pos/link"
refused "a symbolic link" "$v" "$T/bad.tar.gz" "$UPDATE_KEY_DIR/key.sec"
rm "$v/lib/zarvo-pos/link"; echo next >"$v/VERSION"
refused "no version" "$v" "$T/bad.tar.gz" "$UPDATE_KEY_DIR/key.sec"
echo "ok update-package"
