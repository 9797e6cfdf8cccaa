#!/bin/sh
# Sources the Chromium settings file as the chromium launcher does (with the launcher's arguments and
# CHROMIUM_FLAGS) and checks what Chromium would be started with: the PipeWire camera feature in the one
# --enable-features list Chromium keeps (the last), the user's arguments otherwise untouched.
# Usage: chromium-settings-test.sh SETTINGS_FILE
set -u
settings=$1
failures=0

# check NAME FLAGS EXPECTED_COMMAND_LINE ARGUMENT...: the command line is CHROMIUM_FLAGS then the arguments,
# each argument in brackets so that one with spaces shows whole.
check() {
  name=$1 flags=$2 expected=$3
  shift 3
  got=$(CHROMIUM_FLAGS=$flags
        . "$settings"
        line=$CHROMIUM_FLAGS
        for argument in "$@"; do line="$line [$argument]"; done
        printf '%s' "$line")
  if [ "$got" != "$expected" ]; then
    echo "$name:"
    echo "  expected: $expected"
    echo "  got:      $got"
    failures=$((failures + 1))
  fi
}

check "no list anywhere" " --no-pings" " --no-pings --enable-features=WebRtcPipeWireCamera [http://127.0.0.1/]" "http://127.0.0.1/"
check "the user's list" " --no-pings" " --no-pings [--user-data-dir=/home/a b] [--enable-features=Foo,Bar,WebRtcPipeWireCamera] [http://127.0.0.1/]" \
  "--user-data-dir=/home/a b" "--enable-features=Foo,Bar" "http://127.0.0.1/"
check "two lists of the user's" "" " [--enable-features=A,WebRtcPipeWireCamera] [--enable-features=B,WebRtcPipeWireCamera]" \
  "--enable-features=A" "--enable-features=B"
check "another settings file's list" " --a --enable-features=Foo --b" " --a --enable-features=Foo,WebRtcPipeWireCamera --b [--headless]" \
  "--headless"
check "a URL naming the switch is no switch" "" " --enable-features=WebRtcPipeWireCamera [http://127.0.0.1/?--enable-features=x]" \
  "http://127.0.0.1/?--enable-features=x"
check "the user's --disable-features is kept" "" " --enable-features=WebRtcPipeWireCamera [--disable-features=WebRtcPipeWireCamera]" \
  "--disable-features=WebRtcPipeWireCamera"

[ $failures -eq 0 ] || exit 1
echo "chromium settings: all cases passed"
