#!/usr/bin/env bash
# The per-user installer: first install, update with restart, what is kept, and a kill at each
# step of an update leaving a program that starts.
#   install_test.sh <packaging dir> [<this version's .run> <the next version's .run>]
# Packages of a small stand-in program check the steps; the real packages, when given, check
# that the real program still starts after each kill.
set -euo pipefail
packaging=$(realpath "$1")
real_current=${2:-}
real_next=${3:-}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # what, got, expected
  if [ "$2" != "$3" ]; then fail "$1: got '$2', expected '$3'"; fi
}
# Waits for a state the installer reaches on its own; the bound only ends a broken run.
wait_for() {  # what, test command...
  local what=$1
  shift
  for _ in $(seq 600); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  fail "never: $what"
}

# A stand-in program: says its version, or writes where and with what it was started.
stub_package() {  # version -> path of its .run
  local version=$1 stage=$tmp/stage-$1
  mkdir -p "$stage"
  cat >"$stage/kelvor-manager" <<EOF
#!/bin/sh
if [ "\${1:-}" = --version ]; then echo "Kelvor Manager $version"; exit 0; fi
{ pwd; printf '%s\n' "\$@"; } >"\$KELVOR_STUB_LOG.tmp" && mv "\$KELVOR_STUB_LOG.tmp" "\$KELVOR_STUB_LOG"
EOF
  chmod 755 "$stage/kelvor-manager"
  cp "$packaging/linux/install.sh" "$packaging/kelvor-manager.desktop" "$stage/"
  printf 'png' >"$stage/kelvor-manager.png"
  echo "$version" >"$stage/VERSION"
  makeself --quiet --nox11 "$stage" "$tmp/stub-$version.run" "Kelvor Manager $version" ./install.sh >/dev/null
  echo "$tmp/stub-$version.run"
}

# Runs an installer as a fresh user whose home is $1.
as_user() {  # home, command...
  local home=$1
  shift
  mkdir -p "$home/run" && chmod 700 "$home/run"
  env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    KELVOR_STUB_LOG="$home/started" KELVOR_INSTALL_KILL_AT="${KILL_AT:-}" "$@"
}

data_of() { echo "$1/data/zare.didozazod.ozivude"; }

# What a user would start: the program the `current` link leads to, in a complete folder.
running_version() {  # home
  local data
  data=$(data_of "$1")
  local folder
  folder=$(readlink -f "$data/current") || return 1
  [ "$(cat "$folder/VERSION")" = "$(basename "$folder")" ] || return 1
  "$data/current/kelvor-manager" --version 2>/dev/null
}

v1=$(stub_package 1.0.0)
v2=$(stub_package 1.0.1)
v3=$(stub_package 1.0.2)

# First install: nothing started, the desktop entry leads to the current program.
home=$tmp/first
as_user "$home" "$v1" --quiet >/dev/null
data=$(data_of "$home")
expect_eq "first install runs" "$(running_version "$home")" "Kelvor Manager 1.0.0"
expect_eq "current link" "$(readlink "$data/current")" "versions/1.0.0"
entry=$home/data/applications/kelvor-manager.desktop
expect_eq "entry Exec" "$(grep '^Exec=' "$entry")" "Exec=\"$data/current/kelvor-manager\""
expect_eq "entry Icon" "$(grep '^Icon=' "$entry")" "Icon=$data/kelvor-manager.png"
[ -s "$data/kelvor-manager.png" ] || fail "no icon"
desktop-file-validate "$entry" || fail "the written desktop entry does not validate"
[ ! -e "$home/started" ] || fail "a first install started the program"

# A data folder whose name needs quoting in the desktop entry.
odd=$tmp/'odd "home" $x'
as_user "$odd" "$v1" --quiet >/dev/null
expect_eq "install under an odd name runs" "$(running_version "$odd")" "Kelvor Manager 1.0.0"
expect_eq "odd entry Exec" "$(grep '^Exec=' "$odd/data/applications/kelvor-manager.desktop")" \
  "Exec=\"$tmp/odd \\\\\"home\\\\\" \\\\\$x/data/zare.didozazod.ozivude/current/kelvor-manager\""
desktop-file-validate "$odd/data/applications/kelvor-manager.desktop" || fail "the entry with a quoted path does not validate"

# Exec and Icon follow the desktop entry's quoting: a % is a field code unless doubled; a
# control character in the data folder's name is refused before anything is written.
pct=$tmp/'pct %f'
as_user "$pct" "$v1" --quiet >/dev/null
expect_eq "percent entry Exec" "$(grep '^Exec=' "$pct/data/applications/kelvor-manager.desktop")" \
  "Exec=\"$tmp/pct %%f/data/zare.didozazod.ozivude/current/kelvor-manager\""
home=$tmp/newline
mkdir -p "$home"
if env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/da
ta" "$v1" --quiet >"$home/out" 2>&1; then
  fail "a data folder with a newline was installed into"
fi
grep -q "control character" "$home/out" || fail "no word on the control character: $(cat "$home/out")"
expect_eq "nothing written under a newline name" "$(ls -A "$home")" "out"

# Links and planted folders: the installer never deletes or writes where a link leads, and runs
# only a version folder it made and checked.
home=$tmp/links
docs=$home/Documents
mkdir -p "$docs/photos" "$docs/taxes" "$(data_of "$home")"
echo keep >"$docs/notes"
ln -s "$docs" "$(data_of "$home")/versions"
ln -s "$docs/notes" "$(data_of "$home")/.install.lock"
as_user "$home" "$v1" --quiet >/dev/null
data=$(data_of "$home")
expect_eq "linked versions: what it led to" "$(ls "$docs")" "notes
photos
taxes"
expect_eq "linked lock: what it led to" "$(cat "$docs/notes")" "keep"
[ -d "$data/versions" ] && [ ! -L "$data/versions" ] || fail "versions is not a folder of its own"
expect_eq "linked versions: installed" "$(running_version "$home")" "Kelvor Manager 1.0.0"
# A version folder planted ahead of the update, as a folder and as a link, is not what runs.
mkdir -p "$tmp/elsewhere"
printf '#!/bin/sh\necho planted\n' >"$tmp/elsewhere/kelvor-manager"
chmod 755 "$tmp/elsewhere/kelvor-manager"
echo 1.0.1 >"$tmp/elsewhere/VERSION"
cp -r "$tmp/elsewhere" "$data/versions/1.0.1"
as_user "$home" "$v2" --quiet -- --update >/dev/null
expect_eq "planted folder replaced" "$(running_version "$home")" "Kelvor Manager 1.0.1"
ln -s "$tmp/elsewhere" "$data/versions/1.0.2"
as_user "$home" "$v3" --quiet -- --update >/dev/null
expect_eq "planted link replaced" "$(running_version "$home")" "Kelvor Manager 1.0.2"
expect_eq "planted link's target kept" "$("$tmp/elsewhere/kelvor-manager")" "planted"
# A real folder where the `current` link belongs does not stop updates.
home=$tmp/current-folder
as_user "$home" "$v1" --quiet >/dev/null
data=$(data_of "$home")
rm "$data/current" && mkdir -p "$data/current/inner"
as_user "$home" "$v2" --quiet -- --update >/dev/null || fail "an update over a current folder failed"
expect_eq "current folder replaced" "$(running_version "$home")" "Kelvor Manager 1.0.1"
# A held lock: the installer gives up with a message instead of waiting for ever.
exec 7>>"$data/.install.lock"
flock 7
if env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" KELVOR_INSTALL_LOCK_WAIT=1 "$v3" --quiet \
  >"$home/out" 2>&1 7>&-; then
  fail "installed while another installer held the lock"
fi
exec 7>&-
grep -q "another installation of Kelvor Manager is still running" "$home/out" || fail "no word on the lock: $(cat "$home/out")"
expect_eq "held lock: nothing changed" "$(running_version "$home")" "Kelvor Manager 1.0.1"
home=$tmp/first
data=$(data_of "$home")

# An update with a restart: installed, then started with the original arguments from where the
# old copy was started, once the old copy has let go of the single-instance lock.
mkdir -p "$home/work dir"
lock=$home/run/zare.didozazod.ozivude-sim.lock
exec 8>"$lock"
flock 8
(exec 8>&- && cd "$home/work dir" && as_user "$home" "$v2" --quiet -- --update --restart -- --automation "" "two words") \
  >"$home/out" 2>&1 &
installer=$!
wait_for "the update installed" grep -q 'is installed' "$home/out"
[ ! -e "$home/started" ] || fail "restarted while the old copy still ran"
exec 8>&-
wait_for "the restart" test -e "$home/started"
wait "$installer" || fail "the installer ended with $?"
expect_eq "restarted where and with what" "$(cat "$home/started")" "$home/work dir
--automation

two words"
expect_eq "after the update" "$(running_version "$home")" "Kelvor Manager 1.0.1"

# A third version: the one before it stays, older ones go.
as_user "$home" "$v3" --quiet -- --update >/dev/null
expect_eq "versions kept" "$(ls "$data/versions")" "1.0.1
1.0.2"
expect_eq "after the second update" "$(running_version "$home")" "Kelvor Manager 1.0.2"
as_user "$home" "$v3" --quiet >/dev/null
expect_eq "the same version again keeps the one to go back to" "$(ls "$data/versions")" "1.0.1
1.0.2"

# A kill at each step of an update: before the switch the old version runs, after it the new;
# the next installer finishes the job and leaves nothing half-made.
kill_table() {  # old .run, new .run, old version, new version, points...
  local old=$1 new=$2 old_v=$3 new_v=$4
  shift 4
  local point expected
  for point in "$@"; do
    case $point in
      switched | entry) expected=$new_v ;;
      *) expected=$old_v ;;
    esac
    home=$tmp/kill-$new_v-$point
    as_user "$home" "$old" --quiet >/dev/null
    if KILL_AT=$point as_user "$home" "$new" --quiet -- --update >/dev/null 2>&1; then
      fail "$point: the installer was not killed"
    fi
    expect_eq "killed at $point, then starts" "$(running_version "$home")" "Kelvor Manager $expected"
    as_user "$home" "$new" --quiet -- --update >/dev/null
    expect_eq "killed at $point, installed again" "$(running_version "$home")" "Kelvor Manager $new_v"
    data=$(data_of "$home")
    expect_eq "killed at $point, nothing half-made" "$(ls -A "$data" | grep '^\.' | grep -v '^\.install\.lock$' || true)" ""
    expect_eq "killed at $point, no temporary version" "$(ls -A "$data/versions" | grep '^\.' || true)" ""
  done
}
kill_table "$v1" "$v2" 1.0.0 1.0.1 start copied placed linked switched entry

if [ -n "$real_current" ]; then
  version_of() { "$1" --quiet --noexec --target "$tmp/peek" >/dev/null && cat "$tmp/peek/VERSION" && rm -rf "$tmp/peek"; }
  kill_table "$real_current" "$real_next" "$(version_of "$real_current")" "$(version_of "$real_next")" \
    start placed linked switched
fi

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "installer: all cases passed"
