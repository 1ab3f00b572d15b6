#pragma once

// drivers/: the driver processes and what they share with the server.
//
// - manager/: DriverManager starts one driver program per channel (plus the
//   API writer and the group drivers) after writing its ini file, restarts
//   one that ends by itself and stops them again.
// - link/: the library every driver program uses to exchange values and
//   commands with the server through the shared-memory segments.
// - serverinfo/: the server-information driver, served inside the server
//   (macros over the server's own state) instead of by a program.
// - apiwriterlink/, modbuslink/, mqttlink/: the driver programs.
//
// Threads: DriverManager and the server-information driver object live in
// the main thread; the driver's macros run in its worker thread. The driver
// programs are processes of their own.
