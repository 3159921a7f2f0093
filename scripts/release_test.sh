#!/usr/bin/env bash
# scripts/release without a build: what its build tools get to see of the passwords, what it
# puts into its output folder, and what it refuses before building. Recording npm, cmake and
# cpack first on PATH stand in for the builds of a small committed tree; a folder with a cache
# naming the key and a package or two stands in for a rehearsal's builds.
#   scripts/release_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() { if eval "$2"; then echo "  ok: $1"; else echo "  FAILED: $1"; failures=$((failures + 1)); fi; }

# A throwaway minisign key and code-signing certificate, each with a password of its own.
keys=$tmp/keys
mkdir -m 700 "$keys"
key_password=key-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
cert_password=cert-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$key_password" >"$keys/key-password"
printf '%s\n' "$cert_password" >"$keys/cert-password"
printf '%s\n%s\n' "$key_password" "$key_password" | minisign -G -p "$keys/key.pub" -s "$keys/key.key" >/dev/null 2>&1
# Where the minisign password is beside the point: a key without one opens without the wait.
minisign -G -W -p "$keys/open.pub" -s "$keys/open.key" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -noenc -subj "/CN=Release test" \
  -addext extendedKeyUsage=codeSigning -keyout "$keys/cert.key" -out "$keys/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$keys/cert.key" -in "$keys/cert.pem" -out "$keys/cert.p12" -passout file:"$keys/cert-password"
release_args=(--base-url https://example.invalid/manager --version 1.2.3)

echo "-- the passwords never reach a build tool"
# A committed tree with what the release reads before it builds: its scripts, a changelog entry,
# the interface's lock file.
src=$tmp/repo
mkdir -p "$src/scripts/lib" "$src/ui/shell"
cp "$here/release" "$src/scripts/"
cp "$here/lib/npm-ci" "$here/lib/authenticode-sign" "$src/scripts/lib/"
printf '## 1.2.3 - 2026-12-01\n\n- A change.\n' >"$src/ui/shell/changelog.txt"
echo '{}' >"$src/ui/package-lock.json"
echo 1.2.2 >"$src/VERSION"
git -C "$src" init -q && git -C "$src" add scripts ui VERSION &&
  git -C "$src" -c user.name=test -c user.email=test@example.invalid commit -q -m tree
# Each tool records its arguments, its environment and any file of the release's temporary
# folders that holds a password at that moment, then does what the release needs to go on.
bin=$tmp/bin records=$tmp/records
mkdir -p "$bin" "$records" "$tmp/t"
for tool in npm cmake cpack x86_64-w64-mingw32-g++-posix makensis; do
  cat >"$bin/$tool" <<EOF
#!/bin/sh
record=\$(mktemp "$records/$tool.XXXXXX")
{ echo "args: \$*"; env; grep -rlF -e '$key_password' -e '$cert_password' "$tmp/t" | sed 's/^/file: /'; } >"\$record"
case "\$*" in ci*) mkdir -p node_modules ;; --preset*) mkdir -p "build/\${2}" ;; esac
exit 0
EOF
  chmod +x "$bin/$tool"
done
# Each way: the environment the release is started with, and its options.
ways=(
  "files||--password-file $keys/key-password --cert-password-file $keys/cert-password"
  "environment variables|KEY_PASSWORD=$key_password CERT_PASSWORD=$cert_password|--password-env KEY_PASSWORD --cert-password-env CERT_PASSWORD"
)
# What the release runs before it signs, as each tool's recorded arguments.
builds=(
  "npm|ci .*--ignore-scripts.*"
  "cmake|--preset release -DKELVOR_UPDATE_PUBKEY=.*"
  "cmake|--build --preset release .*"
  "cpack|"
  "cmake|--preset win64-release -DKELVOR_UPDATE_PUBKEY=.*"
  "cmake|--build --preset win64-release"
)
for way in "${ways[@]}"; do
  IFS='|' read -r name environment options <<<"$way"
  read -r -a environment <<<"$environment"
  read -r -a options <<<"$options"
  rm -f "$records"/*
  env "${environment[@]}" PATH="$bin:$PATH" TMPDIR="$tmp/t" \
    "$src/scripts/release" "${release_args[@]}" --key "$keys/key.key" "${options[@]}" --cert "$keys/cert.p12" \
    --out "$tmp/out" >"$tmp/log" 2>&1 </dev/null || true
  for build in "${builds[@]}"; do
    check "by $name: ${build%%|*} ${build#*|} ran" 'grep -qx "args: ${build#*|}" "$records/${build%%|*}".* 2>/dev/null'
  done
  check "by $name: neither password is in the build tools' environment or arguments" \
    '[ -n "$(ls "$records")" ] && ! grep -qF -e "$key_password" -e "$cert_password" "$records"/*'
  check "by $name: no file of the release's holds a password while they run" \
    '[ -n "$(ls "$records")" ] && ! grep -q "^file: " "$records"/*'
done

echo "-- a rehearsal release writes only what it made, into a folder of its own"
build=$tmp/build windows=$tmp/windows
mkdir -p "$build/packages" "$windows"
printf 'KELVOR_UPDATE_PUBKEY:STRING=%s\n' "$(base64 -w0 "$keys/open.pub")" | tee "$build/CMakeCache.txt" >"$windows/CMakeCache.txt"
echo run >"$build/packages/kelvor-manager-1.2.3-linux-x86_64.run"
echo setup >"$windows/kelvor-manager-1.2.3-x86_64-setup.exe"
rehearse=("$here/release" "${release_args[@]}" --key "$keys/open.key" --no-password --rehearsal "$build"
          --changelog "$src/ui/shell/changelog.txt")
planted=$tmp/planted
mkdir "$planted" && echo planted >"$planted/kelvor-manager-1.2.3-x86_64-setup.exe"
status=0
"${rehearse[@]}" --out "$planted" >"$tmp/log" 2>&1 || status=$?
check "a folder holding a setup it did not make is refused, plainly" \
  '[ "$status" != 0 ] && grep -q "^release: the output folder .* is not empty" "$tmp/log"'
check "and nothing there is signed or listed" '[ "$(ls "$planted")" = kelvor-manager-1.2.3-x86_64-setup.exe ]'
status=0
"${rehearse[@]}" --rehearsal-windows "$windows" --out "$tmp/fresh/out" >"$tmp/log" 2>&1 || status=$?
check "a new folder gets the packages, their signatures, the feed and the sums, and nothing else" \
  '[ "$status" = 0 ] && [ "$(cd "$tmp/fresh/out" && LC_ALL=C ls | tr "\n" " ")" = "SHA256SUMS kelvor-manager-1.2.3-linux-x86_64.run kelvor-manager-1.2.3-linux-x86_64.run.minisig kelvor-manager-1.2.3-x86_64-setup.exe kelvor-manager-1.2.3-x86_64-setup.exe.minisig latest.json " ]'
check "without a certificate it says that nothing is Authenticode-signed" \
  'grep -q "^release: no code-signing certificate (--cert): .* not Authenticode-signed" "$tmp/log"'

echo "-- what a release with a certificate refuses before building"
echo not-a-certificate >"$keys/not.p12"
echo wrong >"$keys/wrong-password"
refusals=(
  "a wrong certificate password|certificate $keys/cert.p12 could not be opened|--cert $keys/cert.p12 --cert-password-file $keys/wrong-password"
  "a file that is no PKCS#12|certificate $keys/not.p12 could not be opened|--cert $keys/not.p12 --cert-password-file $keys/cert-password"
  "no source for its password|no password source for the certificate|--cert $keys/cert.p12"
  "a timestamp server that is no http address|timestamp server must be an http or https address|--cert $keys/cert.p12 --cert-password-file $keys/cert-password --timestamp ftp://tsa.example"
  "certificate options without a certificate|go with --cert|--cert-password-file $keys/cert-password"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r name message options <<<"$refusal"
  read -r -a options <<<"$options"
  status=0
  "${rehearse[@]}" "${options[@]}" --out "$tmp/refused" >"$tmp/log" 2>&1 </dev/null || status=$?
  check "$name: refused, with a message, writing nothing" \
    '[ "$status" != 0 ] && grep -qF "release: " "$tmp/log" && grep -qF "$message" "$tmp/log" && [ ! -e "$tmp/refused" ]'
done

if ((failures)); then echo "release test: $failures failed"; exit 1; fi
echo "release test: passed"
