#!/bin/sh
# Installs Kelvor Manager for the user who runs it, without root, and is what a self-update runs.
#   <package>.run [-- --update] [--restart -- <program arguments>]
# The program goes into $XDG_DATA_HOME/zare.didozazod.ozivude/versions/<version>/ and the
# `current` link is switched to it in one rename, so a kill at any moment leaves either the old
# or the new version complete and runnable. With --restart the program is started again, with
# the arguments given, once the copy that asked for the update has ended.
set -eu

here=$(pwd)  # the stub runs us in the folder it unpacked into
version=$(cat "$here/VERSION")
program=kelvor-manager
identifier=zare.didozazod.ozivude

restart=false
while [ $# -gt 0 ]; do
  case "$1" in
    --update) shift ;;  # asked by the running program; the steps are the same
    --restart) restart=true; shift ;;
    --) shift; break ;;
    *) echo "install.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

# For the kill test only: the installer ends here as if killed.
step() {
  if [ "${KELVOR_INSTALL_KILL_AT:-}" = "$1" ]; then kill -KILL $$; fi
}

case "${XDG_DATA_HOME:-}" in
  /*) data_home=$XDG_DATA_HOME ;;
  *) data_home=$HOME/.local/share ;;  # a relative value is to be ignored
esac
# A control character in a path would add lines to the desktop entry.
case "$data_home" in
  *[[:cntrl:]]*) echo "install.sh: the data folder's name holds a control character; not installing" >&2; exit 1 ;;
esac
data=$data_home/$identifier
versions=$data/versions

# The installer's own folders are never reached through a link: it never deletes or writes
# where a link leads. The program's folder holds the user's data and is refused; below it,
# a link where a folder of the installer's belongs is removed (the link alone) and the folder made.
if [ -L "$data" ]; then
  echo "install.sh: $data is a link; not installing through it" >&2
  exit 1
fi
mkdir -p "$data"
if [ -L "$versions" ] || { [ -e "$versions" ] && [ ! -d "$versions" ]; }; then rm -f -- "$versions"; fi
mkdir -p "$versions"

# One installer at a time; the lock also makes half-made folders of earlier runs safe to delete.
# Opened without truncating, after a link or anything but a file there is removed, so what a
# link leads to is never written; a lock held too long is given up on with a message.
lockfile=$data/.install.lock
if [ -L "$lockfile" ] || { [ -e "$lockfile" ] && [ ! -f "$lockfile" ]; }; then rm -rf -- "$lockfile"; fi
exec 9>>"$lockfile"
if ! flock -w "${KELVOR_INSTALL_LOCK_WAIT:-60}" 9; then
  echo "install.sh: another installation of Kelvor Manager is still running (it holds $lockfile); try again once it has ended" >&2
  exit 1
fi

# Removes a path of the installer's own: a link as a link, a folder with what is in it (rm does
# not follow the links inside).
remove() {
  if [ -L "$1" ]; then rm -f -- "$1"; else rm -rf -- "$1"; fi
}

step start
for stale in "$versions"/.new.* "$versions"/.old.* "$data"/.current.new.* "$data"/.current.old.*; do
  [ -e "$stale" ] || [ -L "$stale" ] || continue
  remove "$stale"
done

# Whether folder $1 holds exactly this package's files, as plain files of the same bytes.
same_as_package() {
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  [ "$(LC_ALL=C ls -A "$1")" = "$(printf '%s\n' VERSION "$program" "$program.png")" ] || return 1
  for file in "$program" "$program.png" VERSION; do
    [ -f "$1/$file" ] && [ ! -L "$1/$file" ] && cmp -s -- "$here/$file" "$1/$file" || return 1
  done
  # Runnable, and changeable by no one else.
  [ -x "$1/$program" ] && [ -z "$(find "$1" -perm /022 -print -quit)" ]
}

# A versions/<version> folder is trusted only when it holds this package's files exactly
# (a kept one is the one to go back to, or the copy running now). Anything else there is put
# aside and replaced by a copy made and checked here.
if ! same_as_package "$versions/$version"; then
  new=$(mktemp -d "$versions/.new.$version.XXXXXX")
  cp -- "$here/$program" "$here/$program.png" "$here/VERSION" "$new/"
  chmod 755 "$new" "$new/$program"
  chmod 644 "$new/$program.png" "$new/VERSION"
  sync -- "$new/$program" "$new/$program.png" "$new/VERSION" "$new"
  same_as_package "$new" || { echo "install.sh: the copy in $new does not match the package" >&2; exit 1; }
  step copied
  if [ -e "$versions/$version" ] || [ -L "$versions/$version" ]; then
    aside=$versions/.old.$version.$$
    mv -T -- "$versions/$version" "$aside"
    mv -T -- "$new" "$versions/$version"
    remove "$aside"
  else
    mv -T -- "$new" "$versions/$version"
  fi
  sync -- "$versions"
fi
step placed

previous=
if [ -L "$data/current" ]; then previous=$(basename "$(readlink "$data/current")"); fi
link=$data/.current.new.$$
ln -s "versions/$version" "$link"
step linked
# `current` is the installer's link; anything else there (a folder, a file) is put aside first.
if [ -e "$data/current" ] && [ ! -L "$data/current" ]; then
  mv -T -- "$data/current" "$data/.current.old.$$"
fi
mv -T -- "$link" "$data/current"
sync -- "$data"
remove "$data/.current.old.$$"
step switched

# The desktop entry and icon, each replaced in one rename; a link in the way of a temporary
# file is removed, never written through.
apps=$data_home/applications
mkdir -p "$apps"
rm -f -- "$data/.$program.png.new" "$apps/.$program.desktop.new"
cp -- "$data/current/$program.png" "$data/.$program.png.new"
mv -T -- "$data/.$program.png.new" "$data/$program.png"
# Exec holds a quoted argument: ", `, $ and \ are escaped, % is written %% (a field code
# otherwise), and every \ once more for the string.
exec_path=$(printf '%s' "$data/current/$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
icon_path=$(printf '%s' "$data/$program.png" | sed -e 's/\\/\\\\/g')
EXEC_LINE="Exec=\"$exec_path\"" ICON_LINE="Icon=$icon_path" awk '
  /^Exec=/ { print ENVIRON["EXEC_LINE"]; next }
  /^Icon=/ { print ENVIRON["ICON_LINE"]; next }
  { print }' "$here/$program.desktop" >"$apps/.$program.desktop.new"
mv -T -- "$apps/.$program.desktop.new" "$apps/$program.desktop"
step entry

# The version before this one stays, to go back to; older ones go. Installing the version that
# already ran leaves them all: the one to go back to is still among them. A link among them
# goes as a link.
if [ "$previous" != "$version" ]; then
  for folder in "$versions"/*; do
    [ -e "$folder" ] || [ -L "$folder" ] || continue
    name=$(basename "$folder")
    [ "$name" = "$version" ] || [ "$name" = "$previous" ] || remove "$folder"
  done
fi
exec 9>&-
echo "Kelvor Manager $version is installed in $versions/$version"

if $restart; then
  # The copy that asked for the update still holds the single-instance lock until it has ended;
  # a new one started before that would hand itself over to it and end.
  runtime=${XDG_RUNTIME_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}}
  lock=$runtime/$identifier-sim.lock
  if [ -e "$lock" ]; then flock -w 120 "$lock" true || true; fi
  cd "${USER_PWD:-$HOME}" 2>/dev/null || cd "$HOME" || cd /
  setsid -f "$data/current/$program" "$@" </dev/null >/dev/null 2>&1
fi
