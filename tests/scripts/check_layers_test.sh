#!/bin/sh
# The layering check on a small tree of its own: every kind of fault is
# named with its file, line and include, a sound tree passes, and the
# check fails exactly when there is a fault.
#   check_layers_test.sh <path of scripts/check-layers>
set -eu
CHECK=$1
TREE=$(mktemp -d)
trap 'rm -rf "$TREE"' EXIT

put() {  # put <file> <line>...: a source file of those lines
    file=$TREE/$1
    shift
    mkdir -p "$(dirname "$file")"
    : >"$file"
    for line in "$@"; do printf '%s\n' "$line" >>"$file"; done
}

# A sound tree: each folder includes its own layer and those below.
put core/base/result.h '#pragma once' '#include <string>'
put core/mixer/mixer.h '#include "core/base/result.h"' '#include "gtest/gtest.h"'
put shell/api/channel.h '#include <nlohmann/json.hpp>' '#include "core/base/result.h"'
put engine/audio_engine.h '#include "shell/api/channel.h"' '#include "core/mixer/mixer.h"'
put account/sign_in.h '#include "engine/audio_engine.h"'
put midi/midi_state.h '#include "account/../core/base/result.h"'
put commands/table.cpp '#include "account/sign_in.h"' '  #  include "engine/audio_engine.h"'
put desktop/main.cpp '#include "commands/table.cpp"' '#include "shell/gtk/window.h"'
put shell/gtk/window.h '#include "shell/headless/log.h"'
put shell/headless/log.h '#include "tools/runner.h"'
put tools/runner.h '#include "desktop/main.cpp"'
put tests/engine/engine_test.cpp '#include "desktop/main.cpp"' '#include "tests/support/fake.h"'
put bench/mixer.cpp '#include "tools/runner.h"'
put fuzz/fuzzer.cpp '#include "shell/gtk/window.h"'
put web/dist/index.html '<script src="app.js"></script>'

fail() {
    echo "check_layers_test: $*" >&2
    exit 1
}

# midi/midi_state.h names its include by a relative path: the one fault here.
if output=$("$CHECK" "$TREE" 2>&1); then fail "a relative include passed"; fi
expected="check-layers: midi/midi_state.h:1: includes account/../core/base/result.h: name it from the source root
check-layers: 1 fault(s); the layers are in scripts/check-layers"
[ "$output" = "$expected" ] || fail "unexpected output:
$output"

put midi/midi_state.h '#include "engine/audio_engine.h"'
output=$("$CHECK" "$TREE" 2>&1) || fail "a sound tree failed:
$output"
[ -z "$output" ] || fail "a sound tree printed:
$output"

# Every kind of fault, each named with its file, line and include.
put engine/songs/load.cpp '#include "core/base/result.h"' '#include "commands/records/answer.h"'
put engine/state/records.h '#include <nlohmann/json.hpp>'
put core/base/text.h '#include <vector>' '#include "shell/api/channel.h"'
put shell/api/app.h '#include "engine/audio_engine.h"'
put account/upload.h '#include "midi/midi_state.h"'
put config/policy.h '#include "commands/table.cpp"'
put commands/keep_awake.h '#include "desktop/main.cpp"'
put engine/clock.cpp '#include "tests/support/fake.h"'
put shell/other/thing.h '#pragma once'
put web/dist/app.cpp 'int main() {}'
put tools/runner.cpp '#include "shell/extra/x.h"'

if output=$("$CHECK" "$TREE" 2>&1); then fail "a tree of faults passed"; fi
expected="check-layers: account/upload.h:1: includes midi/midi_state.h: services never include each other (account/ and midi/)
check-layers: commands/keep_awake.h:1: includes desktop/main.cpp: desktop/ (layer 6) is above commands/ (layer 5)
check-layers: config/policy.h:1: includes commands/table.cpp: commands/ (layer 5) is above config/ (layer 4)
check-layers: core/base/text.h:2: includes shell/api/channel.h: shell/api/ (layer 2) is above core/ (layer 1)
check-layers: engine/clock.cpp:1: includes tests/support/fake.h: tests/ is test code
check-layers: engine/songs/load.cpp:2: includes commands/records/answer.h: commands/ (layer 5) is above engine/ (layer 3)
check-layers: engine/state/records.h:1: includes <nlohmann/...>: engine/ speaks no JSON
check-layers: shell/api/app.h:1: includes engine/audio_engine.h: engine/ (layer 3) is above shell/api/ (layer 2)
check-layers: shell/other/thing.h: in no layer (list its folder in scripts/check-layers)
check-layers: tools/runner.cpp:1: includes shell/extra/x.h: in no layer
check-layers: web/dist/app.cpp: web/ holds no C++
check-layers: 11 fault(s); the layers are in scripts/check-layers"
[ "$output" = "$expected" ] || fail "unexpected output:
$output"
echo "check_layers_test: passed"
