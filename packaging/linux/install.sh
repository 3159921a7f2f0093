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
data=$data_home/$identifier
versions=$data/versions
mkdir -p "$versions"

# One installer at a time; the lock also makes half-made folders of earlier runs safe to delete.
exec 9>"$data/.install.lock"
flock 9

step start
for stale in "$versions"/.new.* "$data"/.current.new.*; do
  [ -e "$stale" ] || [ -L "$stale" ] || continue
  rm -rf -- "$stale"
done

# A versions/<version> folder is only ever made by renaming a complete one into place, so an
# existing one is whole and is kept as it is.
if [ ! -d "$versions/$version" ]; then
  new=$(mktemp -d "$versions/.new.$version.XXXXXX")
  cp -- "$here/$program" "$here/$program.png" "$here/VERSION" "$new/"
  chmod 755 "$new" "$new/$program"
  chmod 644 "$new/$program.png" "$new/VERSION"
  sync -- "$new/$program" "$new/$program.png" "$new/VERSION" "$new"
  step copied
  mv -T -- "$new" "$versions/$version"
  sync -- "$versions"
fi
step placed

previous=
if [ -L "$data/current" ]; then previous=$(basename "$(readlink "$data/current")"); fi
link=$data/.current.new.$$
ln -s "versions/$version" "$link"
step linked
mv -T -- "$link" "$data/current"
sync -- "$data"
step switched

# The desktop entry and icon, each replaced in one rename.
apps=$data_home/applications
mkdir -p "$apps"
cp -- "$data/current/$program.png" "$data/.$program.png.new"
mv -T -- "$data/.$program.png.new" "$data/$program.png"
# Exec holds a quoted argument: ", `, $ and \ are escaped, and every \ once more for the string.
exec_path=$(printf '%s' "$data/current/$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
icon_path=$(printf '%s' "$data/$program.png" | sed -e 's/\\/\\\\/g')
EXEC_LINE="Exec=\"$exec_path\"" ICON_LINE="Icon=$icon_path" awk '
  /^Exec=/ { print ENVIRON["EXEC_LINE"]; next }
  /^Icon=/ { print ENVIRON["ICON_LINE"]; next }
  { print }' "$here/$program.desktop" >"$apps/.$program.desktop.new"
mv -T -- "$apps/.$program.desktop.new" "$apps/$program.desktop"
step entry

# The version before this one stays, to go back to; older ones go. Installing the version that
# already ran leaves them all: the one to go back to is still among them.
if [ "$previous" != "$version" ]; then
  for folder in "$versions"/*; do
    [ -d "$folder" ] || continue
    name=$(basename "$folder")
    [ "$name" = "$version" ] || [ "$name" = "$previous" ] || rm -rf -- "$folder"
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
