#!/bin/sh
# Rebuilds resources/collection_template.anki2, the empty collection that the package export
# copies, from resources/collection_template.sql. Needs the sqlite3 command (Debian package
# sqlite3); run from anywhere.
set -eu
resources="$(cd "$(dirname "$0")/../resources" && pwd)"
target="$resources/collection_template.anki2"
rm -f "$target.new"
sqlite3 "$target.new" < "$resources/collection_template.sql" > /dev/null
sqlite3 "$target.new" "PRAGMA integrity_check; VACUUM;" > /dev/null
mv "$target.new" "$target"
