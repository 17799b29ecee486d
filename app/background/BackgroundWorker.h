#pragma once

namespace tarq {

// The --background-worker mode, the child that BackgroundRenderer starts: it runs the user's
// background code in a JavaScript engine of its own, with nothing but the standard built-ins,
// and answers every ShapeRequest line on standard input with one ShapeReply line on standard
// output, in order, until the end of the input. A bad line gets an error reply; nothing else
// is ever written. Returns the exit code, 0.
int runBackgroundWorker();

} // namespace tarq
