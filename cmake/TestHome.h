// The test programs' home folder in the build tree: the user's settings,
// data and cache folders of the tests and their work files lie below it.
// Functions rather than the build's paths in macros, so that the objects of
// the tests that include this do not depend on where the build tree lies
// (the compiler cache shares them between checkouts). Both are defined in a
// source CMake writes for the build tree.
#pragma once

#include <string>

std::string TestHomeFolder();
// The checkout's own folder, where the tests' kept fixtures lie
// (<folder>/tests/data).
std::string TestSourceFolder();
// The path of one of this build's programs ("velantrix",
// "velantrix-batch-autorun", "velantrix-diravura", the drag source
// "vx-xdnd-source", the raw decoder "velantrix-raw-decoder"); empty for
// another name.
const std::string& TestProgramPath(const std::string& strName);
