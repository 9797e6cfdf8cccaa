#!/bin/sh
# Runs the chromium launcher with the Chromium settings file among other settings files, on a table of cases, and
# checks the command line Chromium gets against the one it gets without the file: the PipeWire camera feature in
# the one --enable-features list Chromium keeps, every other argument the same.
# Usage: chromium-settings-test.sh SETTINGS_FILE INSTALLED_NAME [LAUNCHER]
# LAUNCHER is Debian's /usr/bin/chromium, run on a copy that reads this test's settings directory and starts a
# stand-in that records its arguments; without it, a launcher that handles arguments as that one does stands in.
set -u
settings=$1 installed_name=$2 launcher=${3:-}
feature=WebRtcPipeWireCamera
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-in for the browser: one argument a line, in brackets.
mkdir "$work/bin"
cat >"$work/bin/chromium" <<'EOF'
#!/bin/sh
for argument in "$@"; do printf '[%s]\n' "$argument"; done >"$TEST_ARGV"
EOF
chmod +x "$work/bin/chromium"

for with in with without; do
  dir=$work/$with.d
  mkdir "$dir"
  # Settings files of the kind that come before ours (Debian's) and of an administrator's that sorts after ours
  # when ours is named halvio-…
  printf '%s\n' 'CHROMIUM_FLAGS="$CHROMIUM_FLAGS$TEST_FLAGS"' >"$dir/default-flags"
  printf '%s\n' 'CHROMIUM_FLAGS="$CHROMIUM_FLAGS$TEST_LATER_FLAGS"' >"$dir/vaapi"
  [ $with = without ] || cp "$settings" "$dir/$installed_name"
  if [ -n "$launcher" ]; then
    sed -e "s|/etc/chromium.d|$dir|g" -e "s|^LIBDIR=.*|LIBDIR=$work/bin|" "$launcher" >"$work/$with-launcher"
  else
    cat >"$work/$with-launcher" <<EOF
CHROMIUM_FLAGS=""
for file in $dir/*; do . \$file; done
# The leading --options go to the end, less the ones the launcher handles itself; a "--" ends them.
count=\$#
while [ \$count -gt 0 ]; do
  count=\$((count - 1))
  case \$1 in
    -g|--debug|--temp-profile|--enable-remote-extensions) shift ;;
    --) shift; break ;;
    --*) set -- "\$@" "\$1"; shift ;;
    *) break ;;
  esac
done
exec $work/bin/chromium \$CHROMIUM_FLAGS "\$@"
EOF
  fi
done

# check NAME FLAGS LATER_FLAGS ARGUMENT...: FLAGS come from a settings file before ours, LATER_FLAGS from one after.
check() {
  name=$1
  export TEST_FLAGS="$2" TEST_LATER_FLAGS="$3"
  shift 3
  TEST_ARGV=$work/with.argv sh "$work/with-launcher" "$@"
  TEST_ARGV=$work/without.argv sh "$work/without-launcher" "$@"
  # Chromium keeps the last --enable-features (or -enable-features) switch before a "--".
  if ! awk -v feature="$feature" '
      function kept(list, n,   i, at) {
        for (i = 1; i <= n && list[i] != "[--]"; i++) if (list[i] ~ /^\[--?enable-features(=.*)?\]$/) at = i
        return at
      }
      FILENAME ~ /without/ { without[++n0] = $0; next }
      { with[++n1] = $0 }
      END {
        k0 = kept(without, n0); k1 = kept(with, n1)
        switch = k0 ? substr(without[k0], 2, length(without[k0]) - 2) : "--enable-features"
        if (switch !~ /=/) expected = switch "=" feature
        else if (switch ~ /=$/) expected = switch feature
        else if (index("," substr(switch, index(switch, "=") + 1) ",", "," feature ",")) expected = switch
        else expected = switch "," feature
        if (!k1 || with[k1] != "[" expected "]") { print "  the list kept: " (k1 ? with[k1] : "none") ", expected [" expected "]"; exit 1 }
        for (i = 1; i <= n0; i++) if (i != k0) rest0 = rest0 " " without[i]
        for (i = 1; i <= n1; i++) if (i != k1) rest1 = rest1 " " with[i]
        if (rest0 != rest1) { print "  the other arguments:" rest1 "\n  expected:           " rest0; exit 1 }
      }' "$work/without.argv" "$work/with.argv"; then
    echo "$name ($(tr '\n' ' ' <"$work/with.argv"))"
    failures=$((failures + 1))
  fi
}

tab=$(printf '\t')
newline='
'
check "no list anywhere" " --no-pings" "" "http://127.0.0.1/"
check "the user's list" " --no-pings" "" "--user-data-dir=/home/a b" "--enable-features=Foo,Bar" "http://127.0.0.1/"
check "two lists of the user's" "" "" "--enable-features=A" "--enable-features=B"
check "the user's list before and after an address" "" "" "--enable-features=A" "http://127.0.0.1/" "--enable-features=B"
check "the user's empty list" "" "" "--enable-features" "http://127.0.0.1/"
check "the user's one-dash list" " --no-pings" "" "-enable-features=Foo" "http://127.0.0.1/"
check "another settings file's list" " --a --enable-features=Foo --b" "" "--headless"
check "a list after a tab" " --a$tab--enable-features=Foo" "" "http://127.0.0.1/"
check "a list after a newline" "$newline--enable-features=Foo$newline--b" "" "http://127.0.0.1/"
check "a tab after a list" " --enable-features=VaapiVideoDecoder$tab--user-data-dir=/srv/p" "" "http://127.0.0.1/"
check "a later settings file's list" " --a" " --enable-features=VaapiVideoDecoder" "http://127.0.0.1/"
check "lists in settings files and the user's" " --enable-features=A" " --enable-features=B" "--enable-features=C"
check "a switch after -- is an argument" "" "" "http://127.0.0.1/" "--" "--enable-features=A"
check "a leading -- is the launcher's" "" "" "--" "--enable-features=A" "http://127.0.0.1/"
check "a URL naming the switch is no switch" "" "" "http://127.0.0.1/?--enable-features=x"
check "the user's --disable-features is kept" "" "" "--disable-features=$feature"
check "the feature named already" "" "" "--enable-features=A,$feature"

[ $failures -eq 0 ] || exit 1
echo "chromium settings: all cases passed${launcher:+ (through $launcher)}"
