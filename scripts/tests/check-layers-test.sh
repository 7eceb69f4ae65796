#!/usr/bin/env bash
# The layering check passes on the tree as it is and fails on each planted
# include that points up or sideways; includes that point down, test material
# and same-folder includes stay allowed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
root="$(cd "$here/.." && pwd)"
check="$here/check-layers.py"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# A copy of the real tree, so a planted include sits among the real files.
(cd "$root" && git ls-files -- '*.h' '*.cpp' '*.hpp' '*.inl' | tar -cf - -T -) | (cd "$work" && tar -xf -)
python3 "$check" "$work" >/dev/null || { echo "FAIL: the tree itself does not pass"; failures=$((failures + 1)); }

# file to plant into | include | expected (pass/fail)
cases=(
  "platform/Planted.h|image/core/CAImage.h|fail"
  "image/core/Planted.h|tasks/framework/CTask.h|fail"
  "tasks/framework/Planted.cpp|common/MessageBoxes.h|fail"
  "common/Planted.cpp|thumbs/CThumbItem.h|fail"
  "common/Planted.cpp|common/ui/CHyperLink.h|fail"
  "thumbs/Planted.cpp|editor/app/document/CVelantrixDoc.h|fail"
  "editor/app/document/Planted.cpp|editor/app/program/CVelantrixApp.h|fail"
  "editor/app/settings/Planted.cpp|editor/app/dialogs/FilePrompts.h|fail"
  "editor/app/program/Planted.cpp|editor/ui/frames/CMainFrame.h|fail"
  "editor/ui/dialogs/Planted.cpp|editor/ui/frames/CMainFrame.h|fail"
  "browser/Planted.cpp|editor/app/document/CVelantrixDoc.h|fail"
  "image/tests/PlantedTest.cpp|tasks/framework/CTask.h|fail"
  "editor/app/program/Planted.cpp|editor/app/document/CVelantrixDoc.h|pass"
  "editor/ui/views/Planted.cpp|editor/ui/frames/CEditorFrame.h|pass"
  "thumbs/ui/Planted.cpp|common/ui/CAnimated.h|pass"
  "image/tests/PlantedTest.cpp|samples/BracketGenerator.h|pass"
  "platform/Planted.cpp|Planted.moc|pass"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file include expected <<<"$c"
  mkdir -p "$work/$(dirname "$file")"
  printf '#pragma once\n#include "%s"\n' "$include" >"$work/$file"
  if python3 "$check" "$work" >"$work/out.txt"; then got=pass; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $file including $include: expected $expected, got $got"
    cat "$work/out.txt"
    failures=$((failures + 1))
  elif [ "$got" = fail ] && ! grep -q "^$file:2: " "$work/out.txt"; then
    echo "FAIL: $file including $include: the report does not name the line"
    failures=$((failures + 1))
  fi
  rm -f "$work/$file"
done

total=$(( ${#cases[@]} + 1 ))
echo "$((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
