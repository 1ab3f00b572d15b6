#pragma once

// tools/: the programs beside the server: zd-project (create, import,
// settings, pack), zd-client (a command-line client of the message
// protocol), zd-frames (prints captured frames) and zd-modbus-sim (a Modbus
// TCP device for tests and the demo).
//
// Threads: each program runs in its main thread.
