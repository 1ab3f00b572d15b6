#pragma once

// projectfiles/: the project's files and the item models that hold its
// definitions: the channel and tag definition file and CSV list, the screen
// page file and page tree, the component library and the project archive;
// TagChannelItemModel and UserModel with their column layout
// (modelcolumns.h) and ModelRows, the one conversion between model rows
// and records.
//
// Threads: the readers and writers are plain functions of the calling
// thread. An item model is used only in the thread it lives in: in the
// server, the main project database's thread, which fills it; in the tools,
// their main thread. ComponentLoader lives in the main thread.
