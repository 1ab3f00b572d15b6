#pragma once

// live/: live tag data inside the server.
//
// - shm/: the three shared-memory segments shared with the driver programs
//   (SharedMemoryAccessor), their layout and the value codec.
// - update/: the update cycle (UpdateView): once a second every listed tag
//   read, formula applied, alarm checks raised, logging decided, the tag
//   monitor rows fed; and the aggregation pace.
// - formula/: tag formulas, evaluated in a sandbox with a time limit.
// - macro/: tag macros of the server-information channel.
//
// Threads: SharedMemoryAccessor lives in the main thread. UpdateView lives
// in a thread of its own ("zd-update") and talks to the rest only through
// queued signals; what it reads of the server core (UpdateContext) is
// guarded as updatecontext.h says. The formula sandbox runs scripts in its
// own thread; macros run in the server-information driver's thread.
