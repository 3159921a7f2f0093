# The newest release of the interface's changelog ("## X.Y.Z - YYYY-MM-DD", then "- note" lines)
# in the form Debian's tools read, notes wrapped to 80 columns. Only the newest: the earlier
# releases share one date, which Debian's tools take for a changelog that was not kept up.
#   awk -v package=NAME -v maintainer="NAME <ADDRESS>" -f debian_changelog.awk changelog.txt
function flush() {
  if (version == "") return
  if (entries++) printf "\n"
  printf "%s (%s) unstable; urgency=medium\n\n%s", package, version, notes
  cmd = "date -u -R -d " day
  cmd | getline when
  close(cmd)
  printf "\n -- %s  %s\n", maintainer, when
}
function wrap(text,    words, n, i, line) {
  n = split(text, words, /[ \t]+/)
  line = "  *"
  for (i = 1; i <= n; i++) {
    if (length(line) + 1 + length(words[i]) > 78 && line != "  *") { out = out line "\n"; line = "   " }
    line = line " " words[i]
  }
  out = out line "\n"
}
{ sub(/\r$/, "") }
/^##[ \t]+[0-9]+\.[0-9]+\.[0-9]+[ \t]*-[ \t]*[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][ \t]*$/ {
  if (version != "") exit
  split($0, parts, /[ \t-]+/)
  version = parts[2]
  day = substr($0, match($0, /[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]/), 10)
  notes = ""
  next
}
version != "" && /^-[ \t]+./ {
  out = ""
  wrap(substr($0, 3))
  notes = notes out
}
END { flush() }
