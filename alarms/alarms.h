#pragma once

// alarms/: alarm evaluation and notification. AlarmHandler evaluates the
// alarm definitions on every value change and keeps the active alarms;
// ActiveAlarmHandler runs the periodic alarm jobs (mail after the delay,
// pushes to clients); EmailHandler and Smtp send the mail; the item models
// show active alarms, definitions and history in the window. AlarmProject
// is the copy of the project they work on.
//
// Threads: AlarmHandler, ActiveAlarmHandler and EmailHandler (with its Smtp)
// each live in a thread of their own (made by engine/assembly/AlarmSystem)
// and meet only through queued signals carrying copies. The models live in
// the main thread.
