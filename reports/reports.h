#pragma once

// reports/: ReportManager answers report, trend and single-value requests
// with the query workers; ReportEngine writes report XML as a compressed
// stream; the report viewer launch.
//
// Threads: ReportManager and its ReportEngine live in the report manager's
// own thread (made by engine/assembly/QueryRoom) and talk to the client
// service and the query workers through queued signals.
