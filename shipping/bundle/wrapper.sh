#!/bin/sh
# The worse answer to "the program does not find its library": a script in its place that
# points LD_LIBRARY_PATH at the bundle's lib/ and starts the real program. The variable
# stays in the environment of everything the program starts.
here=$(cd "$(dirname "$0")" && pwd)
LD_LIBRARY_PATH=$here/../lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
exec "$here/hello.bin" "$@"
