#!/usr/bin/env bash
# scripts/debian_source.sh PACKAGE DEST: unpacks Debian's source package
# PACKAGE (the upstream sources with Debian's patches) into DEST/PACKAGE,
# unless it is there already. The source index comes from a deb-src entry for
# the same archive and suites as the machine's own deb entries, kept in a
# scratch apt configuration under DEST: the machine's apt sources are not
# changed. Prints the unpacked directory.
set -euo pipefail
pkg=$1
dest=$(mkdir -p "$2" && cd "$2" && pwd)
if [ -f "$dest/$pkg/.unpacked" ]; then
  cat "$dest/$pkg/.unpacked"
  exit 0
fi
apt_dir=$dest/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d"
# The machine's deb entries, as deb-src: one-line and deb822 forms.
: > "$apt_dir/sources.list.d/src.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >> "$apt_dir/sources.list.d/src.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN{RS=""; FS="\n"}
       { uris=""; suites=""; comps=""; types=""; signed="";
         for (i = 1; i <= NF; i++) {
           v = $i; sub(/^[A-Za-z-]+:[ \t]*/, "", v);
           if ($i ~ /^Types:/) types = v;
           if ($i ~ /^URIs:/) uris = v;
           if ($i ~ /^Suites:/) suites = v;
           if ($i ~ /^Components:/) comps = v;
           if ($i ~ /^Signed-By:/) signed = v;
         }
         if (types ~ /deb/ && uris != "") {
           n = split(suites, s, " ");
           for (j = 1; j <= n; j++) {
             opt = signed != "" ? "[signed-by=" signed "] " : "";
             print "deb-src " opt uris " " s[j] " " comps;
           }
         }
       }' "$f" >> "$apt_dir/sources.list.d/src.list"
done
opts=(-o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Etc::SourceList=$apt_dir/sources.list.d/src.list"
      -o "Dir::Etc::SourceParts=-" -o "Dir::Cache::Archives=$apt_dir/archives" -o "APT::Sandbox::User=root")
apt-get "${opts[@]}" update -qq >&2
mkdir -p "$dest/$pkg.src"
(cd "$dest/$pkg.src" && apt-get "${opts[@]}" source -qq "$pkg" >&2)
dir=$(find "$dest/$pkg.src" -mindepth 1 -maxdepth 1 -type d | head -1)
[ -n "$dir" ] || { echo "debian_source: no sources unpacked for $pkg" >&2; exit 1; }
rm -rf "$dest/$pkg"
mv "$dir" "$dest/$pkg"
rm -rf "$dest/$pkg.src"
echo "$dest/$pkg" > "$dest/$pkg/.unpacked"
echo "$dest/$pkg"
