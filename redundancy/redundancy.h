#pragma once

// redundancy/: the backup side of a primary/backup pair. RedundantCom is the
// client link to the primary; RedundancyController runs the heartbeat and
// check timers and asks the server (IRedundantServer) to take over when the
// primary stops answering and to step back when it answers again.
//
// Threads: everything here lives in the main thread.
