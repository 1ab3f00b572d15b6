#pragma once

// service/: the client service. Comm holds the sessions and the login rules
// and answers live data requests (LiveDataService); AlarmService answers
// the alarm requests; QueryService the trend, report, single-value, saved
// query and file requests, with RequestedFiles, the one resolver of file
// names, which keeps every file inside its folder.
//
// Threads: every object of this folder lives in the main thread with the
// connections. The project database (logins, address lists) is reached in
// its own thread through queued connections and ThreadCall; the report
// manager and the query workers answer through queued signals.
