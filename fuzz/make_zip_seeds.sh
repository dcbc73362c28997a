#!/usr/bin/env bash
# Writes update_archive seeds made by Info-ZIP zip (apt-get install zip), one per
# kind of entry: stored, deflated, with data descriptors, zip64, a link, UTF-8
# names, a diff manifest, a signature file. Run by hand from anywhere; the seeds
# are committed (a few hundred bytes each), CI never runs this.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/update_archive"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p pkg/Zerlin/assets/img
printf 'run(1);\n' > pkg/Zerlin/main.jsbundle
printf 'PNG' > pkg/Zerlin/assets/img/a.png
printf '{"deletedFiles":["Zerlin/assets/old.png"]}' > pkg/hotzerlin.json
printf 'eyJhbGciOiJSUzI1NiJ9.e30.c2ln' > pkg/Zerlin/.zerlinrelease
printf 'u' > pkg/Zerlin/assets/m$'\xc3\xbc'sik.txt
ln -s main.jsbundle pkg/Zerlin/link
cd pkg
zip -q -X -0 -r "$work/stored.zip" Zerlin/main.jsbundle Zerlin/assets
zip -q -X -9 -r "$work/deflated.zip" Zerlin/main.jsbundle Zerlin/assets Zerlin/.zerlinrelease
zip -q -X -fd -r "$work/descriptors.zip" Zerlin/main.jsbundle Zerlin/assets/img
zip -q -X -fz -r "$work/zip64.zip" Zerlin/main.jsbundle Zerlin/assets/img
zip -q -X -y -r "$work/link.zip" Zerlin/main.jsbundle Zerlin/link
zip -q -X -r "$work/utf8.zip" Zerlin/main.jsbundle Zerlin/assets/m$'\xc3\xbc'sik.txt
zip -q -X -r "$work/diff.zip" hotzerlin.json Zerlin/main.jsbundle
printf 'streamed();\n' | zip -q -X "$work/stream.zip" -
cd "$work"
for name in stored deflated descriptors zip64 link utf8 diff stream; do
  cp "$name.zip" "$out/seed-infozip-$name.zip"
done
ls -l "$out"/seed-infozip-*
