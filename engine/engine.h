#pragma once

// engine/: what runs the server, without widgets.
//
// - CoreApp (coreapp.h): the project configuration, the project lists, the
//   project file, the active-alarm and session models, the housekeeping
//   timers.
// - ServerEngine (serverengine.h): start, stop, restart, reload and
//   shutdown as Sequences (sequence.h), the ServerState machine
//   (serverstate.h), the gap marker.
// - runtime/: the parts the engine drives behind IProjectStore and
//   IServerRuntime: DatabaseStore (the five database threads) and
//   LiveRuntime (shared memory, driver manager, update cycle, tag monitor
//   rows).
// - assembly/: ServerAssembly, the one place that creates the subsystems
//   and connects them, with its rooms (AlarmSystem, QueryRoom,
//   MqttExportRoom).
// - monitoring/: systemd readiness and watchdog, the metrics document.
//
// Threads: every object of this folder lives in the main thread. The
// objects they hold live in threads of their own (ObjectThread): each
// ProjectDatabase of DatabaseStore, the UpdateView of LiveRuntime, the
// alarm evaluator, jobs and mail of AlarmSystem, the report manager of
// QueryRoom, the MQTT export of MqttExportRoom. They are reached through
// ThreadCall and queued connections only, with value copies.
