#!/usr/bin/env bash
# The bootstrap's font step against a registry on loopback (nothing listening, a registry without
# the packages, wrong bytes, the pinned fonts): a fetch that fails says why, leaves no fonts and is
# tried again next run; the pinned fonts are kept and a second run is quiet. Runs the bootstrap as
# a user on a copy of the scripts with the third-party sources marked fetched, so it installs
# nothing; skipped (77) without npm or on a machine the bootstrap has not set up.
#
#   bootstrap-fonts.sh <source folder>
set -uo pipefail

src=${1:?usage: bootstrap-fonts.sh <source folder>}
if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  echo "needs npm and node"
  exit 77
fi

work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
top="$work/top"
mkdir -p "$top/scripts" "$work/home" "$work/registry"
cp "$src/scripts/bootstrap" "$src/scripts/fonts.sha256" "$top/scripts/"
for s in $(sed -n -E 's/^fetch_source ([^ ]+) ([^ ]+)$/\1-\2/p' "$src/scripts/bootstrap"); do
  mkdir -p "$top/.deps/src/$s" && touch "$top/.deps/src/$s/.fetched"
done

# As a user, so a missing Debian package is reported, never installed.
asUser=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup "$work"
  asUser=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
bootstrap() { # registry address
  "${asUser[@]}" env HOME="$work/home" KESTRO_BOOTSTRAP_ASKED=1 npm_config_registry="$1" \
    npm_config_cache="$work/home/npm-cache" npm_config_fetch_retries=0 "$top/scripts/bootstrap" 2>&1
}

# A static registry: the packuments and tarballs written below, served from its folder.
node -e '
  const http = require("http"), fs = require("fs"), path = require("path");
  const root = process.argv[1];
  const s = http.createServer((req, res) => {
    const file = path.join(root, decodeURIComponent(new URL(req.url, "http://x").pathname));
    fs.readFile(file, (err, data) => { res.writeHead(err ? 404 : 200); res.end(err ? "{}" : data); });
  });
  s.listen(0, "127.0.0.1", () => {
    const closed = http.createServer().listen(0, "127.0.0.1", () => {
      const refused = closed.address().port;
      closed.close(() => fs.writeFileSync(path.join(root, "ports"), s.address().port + " " + refused + "\n"));
    });
  });' "$work/registry" &
server=$!
for _ in $(seq 1 100); do [ -s "$work/registry/ports" ] && break; sleep 0.1; done
read -r port refused <"$work/registry/ports" || { echo "the registry did not start"; exit 1; }
registry="http://127.0.0.1:$port/"

publish() { # package version font file-with-its-bytes
  local dir="$work/pkg/$1" tgz="$work/registry/tarballs/$1-$2.tgz"
  rm -rf "$dir" && mkdir -p "$dir/package/300Light" "$work/registry/@expo-google-fonts" "$work/registry/tarballs"
  printf '{"name":"@expo-google-fonts/%s","version":"%s"}\n' "$1" "$2" >"$dir/package/package.json"
  cp "$4" "$dir/package/300Light/$3"
  tar -czf "$tgz" -C "$dir" package
  printf '{"name":"@expo-google-fonts/%s","dist-tags":{"latest":"%s"},"versions":{"%s":{"name":"@expo-google-fonts/%s","version":"%s","dist":{"tarball":"%starballs/%s-%s.tgz"}}}}\n' \
    "$1" "$2" "$2" "$1" "$2" "$registry" "$1" "$2" >"$work/registry/@expo-google-fonts/$1"
}
publishBoth() { # folder holding both font files
  publish funnel-sans 0.4.2 FunnelSans_300Light.ttf "$1/FunnelSans_300Light.ttf"
  publish funnel-display 0.4.1 FunnelDisplay_300Light.ttf "$1/FunnelDisplay_300Light.ttf"
}

said=$(bootstrap "http://127.0.0.1:$refused/")
if [[ "$said" == *"must be installed by root"* ]]; then
  echo "the bootstrap has not set this machine up: $said"
  exit 77
fi

mkdir -p "$work/wrong"
echo "not a font" >"$work/wrong/FunnelSans_300Light.ttf"
echo "not a font" >"$work/wrong/FunnelDisplay_300Light.ttf"
[ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$work"

failures=0
fonts="$top/.deps/fonts"
# case | fonts the registry serves (none: nothing published) | registry | what the bootstrap says (a
# pattern) | fetched
cases=(
  "nothing listens|none|http://127.0.0.1:$refused/|skipped the fonts (npm could not fetch them from its registry: *ECONNREFUSED|no"
  "packages missing|none|$registry|skipped the fonts (npm could not fetch them from its registry: *404 Not Found*@expo-google-fonts|no"
  "wrong bytes|$work/wrong|$registry|skipped the fonts (the fetched files are missing or their checksums differ)|no"
)
if [ -f "$src/.deps/fonts/FunnelSans_300Light.ttf" ] && [ -f "$src/.deps/fonts/FunnelDisplay_300Light.ttf" ]; then
  cases+=("the pinned fonts|$src/.deps/fonts|$registry|bootstrap: fetching fonts|yes")
else
  echo "# the pinned fonts are not in $src/.deps/fonts: their case is left out"
fi

for c in "${cases[@]}"; do
  IFS='|' read -r name served address expected fetched <<<"$c"
  rm -rf "$fonts" "$work/registry/@expo-google-fonts" "$work/registry/tarballs"
  [ "$served" = none ] || publishBoth "$served"
  [ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$work"
  said=$(bootstrap "$address")
  status=$?
  ok=1
  [ "$status" = 0 ] || ok=0
  # shellcheck disable=SC2053
  [[ "$said" == *$expected* ]] || ok=0
  if [ "$fetched" = yes ]; then
    (cd "$fonts" 2>/dev/null && [ -f .fetched ] && sha256sum --quiet --strict -c "$src/scripts/fonts.sha256") || ok=0
    # A second run finds them fetched and says nothing.
    again=$(bootstrap "$address")
    if [ $? != 0 ] || [ -n "$again" ]; then
      ok=0
      said+=$'\n--- second run:\n'"$again"
    fi
  else
    [ ! -e "$fonts" ] || ok=0
  fi
  if [ "$ok" = 1 ]; then
    echo "ok   - $name"
  else
    echo "FAIL - $name (exit $status; expected \"$expected\"), it said:"
    echo "$said"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ]
