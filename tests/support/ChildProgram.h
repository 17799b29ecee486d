#pragma once

namespace tarq::test {

// For a program that a test starts as its child: from now on it is killed when the test
// ends, however the test ends. False when the test has already gone.
bool endWithParent();

} // namespace tarq::test
