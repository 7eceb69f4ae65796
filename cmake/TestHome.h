// The test programs' home folder in the build tree: the user's settings,
// data and cache folders of the tests and their work files lie below it.
// A function rather than the build's path macro, so that the objects of the
// tests that include this do not depend on where the build tree lies (the
// compiler cache shares them between checkouts).
#pragma once

#include <string>

std::string TestHomeFolder();
